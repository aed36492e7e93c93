// Entry point of the scripted runner.
#include "driver/driver.h"
int main() { return pelgo::RunProgram(); }
