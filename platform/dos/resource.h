// Resource lookup: the bytes of one of the program's own resources, by type and id,
// the service DosGetResource gives on the original system. The platform declares it;
// the program fills it for the resources it carries (resources/sounds defines
// ZorvikQueryResource). The executable exports the function, so that a module loaded
// at run time (the sound module) finds the program's resources through dlsym the way
// it would look in the program's own file.
#pragma once

// Resource type codes.
#define RT_ZORVIK_SOUND 102  // a RIFF WAVE file

extern "C" {
// Gives the bytes of resource (type, id): 1 and *data/*size set (either may be null),
// or 0 when the program carries no such resource.
int ZorvikQueryResource(unsigned long type, unsigned long id, const void **data, unsigned long *size);
}

typedef int (*PFNZORVIKQUERYRESOURCE)(unsigned long, unsigned long, const void **, unsigned long *);
