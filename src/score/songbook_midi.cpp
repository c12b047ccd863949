#include "score/songbook_midi.h"
