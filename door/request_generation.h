// Turning the queued files into file requests: a stored netmail message
// and a FILES record each, within the caller's daily limit.
#pragma once

#include <cstdint>

extern int16_t generated_this_call;  // requests made since the door started

void generate_requests();
