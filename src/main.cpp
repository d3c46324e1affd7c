#include "startup.h"

int main(int argc, char** argv) {
  vorn::run_startup(argc, argv);
}
