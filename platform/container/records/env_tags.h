// The tags of the container manager's requests and answers and of the
// container records inside them, shared by the manager's service (the
// agent's side, platform/container/service) and its client in the plug-in,
// and by every reader of a record written into a backup's metadata.
// docs/container-stand-in.md describes the messages.
#pragma once

namespace QXA::envtags {

// Commands of the container manager.
inline constexpr int kGetInfo = 1111;
inline constexpr int kGetVtSettings = 1888;

// getInfo's request: the EIDs asked for (items), the two flags, the filter.
inline constexpr int kEidItem = 1866;
inline constexpr int kInfoFlag = 1192;
inline constexpr int kWithConfig = 1185;
inline constexpr int kFilter = 1877;
// getInfo's answer: the records (items); also the record in a backup's
// metadata.
inline constexpr int kEnvItem = 1624;
// getVtSettings's answer: the settings record.
inline constexpr int kVtSettings = 1892;

// An answer's result when the service failed: code and text. An answer
// without kResult succeeded.
inline constexpr int kResult = 9290;
inline constexpr int kResultText = 9291;

// Fields of a container record (QXL::QXLEnv).
inline constexpr int kEnvEid = 9201;
inline constexpr int kEnvState = 9202;
inline constexpr int kEnvConfig = 9203;
// Fields of a configuration (QXA::QXAEnvConfig): its type, its number and
// its keys (each a child named by the key, the text its value).
inline constexpr int kConfigType = 9205;
inline constexpr int kConfigVeid = 9206;
inline constexpr int kConfigValues = 9207;
// Fields of the node's settings (QXA::QXAVtSettings): the template
// directory, the global parameters (children named by key).
inline constexpr int kVtTemplateDir = 9211;
inline constexpr int kVtGlobals = 9212;

}  // namespace QXA::envtags
