// Entry point of the program in its window. The command line is not read.
#include "driver/driver.h"
#include "platform/host.h"

int main() {
  pelgo::HostRun(pelgo::RunProgram);
}
