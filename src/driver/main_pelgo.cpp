// Entry point of the program in its window. The command line is not read.
#include "driver/driver.h"

int main() {
  pelgo::RunProgram();
}
