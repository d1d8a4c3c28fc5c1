#include "door/request_generation.h"

int16_t generated_this_call = 0;

void generate_requests() {}
