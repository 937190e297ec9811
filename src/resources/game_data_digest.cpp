#include "resources/data_stream.h"

// RIPEMD-160 of the first MiB of the "zzzz.saf" that tools/make_data writes.
const char* const game_data_digest = "f0331f1b3af130bdfae376fd2dc61619a3f6421f";
