// Connects the disk kit stand-in's events (platform/diskkit/kit_events.h) to
// the engine's callback registries (da_api/da_callbacks.h). Internal to
// da_api/; start-up connects them.
#pragma once

namespace DaApi {

void ConnectKitEvents();

}  // namespace DaApi
