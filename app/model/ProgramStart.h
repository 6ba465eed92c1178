#pragma once

// Waits for the platform's input service on the system's own medium: up to two
// tries, each a second's sleep and a look for the service's start-up log, then
// another 1.5 s whatever happened.
void waitForInputService();
