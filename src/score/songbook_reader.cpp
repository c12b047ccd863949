#include "score/songbook_reader.h"
