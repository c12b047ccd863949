#include "score/songbook_tokens.h"
