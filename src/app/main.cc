#include "app/dispatch.h"

int main(int argc, char** argv) { return tavorin::RunTavorin(argc, argv); }
