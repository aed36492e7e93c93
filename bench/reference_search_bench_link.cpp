// The plain reference run, compiled into the benchmark so both are measured side by side.
#include "../tests/unit/reference_search.cpp"
