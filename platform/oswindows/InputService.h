#pragma once

// Reads the host's key and mouse rings on two threads of their own and hands each
// event to the window manager. Started with the first window; nothing happens
// where the host offers no input functions.
namespace InputService {

void start();

}
