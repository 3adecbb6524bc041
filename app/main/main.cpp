// The `orvanta` GUI executable.

#include "app/main/MainFlow.h"

int main(int argc, char** argv) {
  return orvanta::app::RunProgram(argc, argv);
}
