// The conversion as a program of its own, for measuring it beside djpeg:
//   zorvik-jpegconv [switches] input output   (program names: "Z:/tmp/a.jpg" for a host path)
#include "install/jpegmain.h"

int main(int argc, char **argv) { return static_cast<int>(jpegmain(argc, argv)); }
