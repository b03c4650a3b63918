// The module and codes of the DA commit's events and questions, shared by the
// commit's run and its error questions so that one number means one message.
#pragma once

namespace DaProcessor::da_commit_codes {

inline constexpr unsigned kModule = 1;
inline constexpr unsigned kCodeQuestion = 500;
inline constexpr unsigned kCodeDaError = 502;
inline constexpr unsigned kCodePartitionCheck = 503;
inline constexpr unsigned kCodeOperationStarted = 504;
inline constexpr unsigned kCodePartitionLock = 506;

}  // namespace DaProcessor::da_commit_codes
