#include "resources/data_stream.h"

// RIPEMD-160 of the first MiB of the "zzzz.saf" that tools/make_data writes.
const char* const game_data_digest = "0000000000000000000000000000000000000000";
