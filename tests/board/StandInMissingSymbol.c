/* The stand-in device library without DIO_StreamSetClocks: a library the loader must
   refuse, naming the entry point it lacks. */
#define STANDIN_WITHOUT_SET_CLOCKS
#include "StandInVornex.c"
