// zorvik: the client.
#include "app/startup.h"

int main(int argc, char **argv) { return zorvikmain(argc, argv); }
