#include "door/door_session.h"

SessionState session;

int run_door(int, char**) { return 1; }
