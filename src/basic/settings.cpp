// Every setting is declared in settings.h. Its objects register themselves at static
// initialisation in whichever unit includes the header first; this unit includes it so that
// the whole-archive link registers every setting in every program, whether it reads any or not.

#include "basic/settings.h"
