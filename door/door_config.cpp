#include "door/door_config.h"

PathsRecord door_paths;
NetworkList door_networks;

void load_door_paths() {}
void load_door_networks() {}
