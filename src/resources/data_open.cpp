// Placeholder until the data folders land.
#include "resources/data_stream.h"

const char* data_folder(int) { return nullptr; }
int check_game_data() { return 0; }
