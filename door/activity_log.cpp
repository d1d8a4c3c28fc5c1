#include "door/activity_log.h"

std::string log_stamp() { return {}; }
void log_line(const char*, ...) {}
