// The door's copy of the installation's configuration: the paths record
// and the network list, read once at start-up and kept for the session.
#pragma once

#include "common/network_list.h"
#include "common/paths_record.h"
#include "door/door_state.h"

// Reads MOXEL_10.PTH into *paths; when it is missing shows the fatal
// texts, pauses and gives false: the session cannot go on.
bool load_door_paths(PathsRecord* paths);
// Loads MOXEL_10.DAT with the local notices for a created or a partly
// loaded list, and indexes its slots; the session always goes on.
void load_door_networks(DoorNetworks* networks);

// The entry a lookup of `slot` finds (the later of two records with the
// same slot), or nullptr. Only slots 0 to 199 are ever found: a record
// with another slot number stays in the list but no one can reach it.
const NetworkEntry* door_network_entry(const DoorNetworks& networks, int slot);
