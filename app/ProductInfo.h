#pragma once

// Shows the product information box over the main window.
void showProductInfo();
