// "agent_probe": a diagnostic operator of the node tools (--probe-operator),
// so that the control connection's own behaviour can be shown without any
// plug-in operator: each call's request context, progress, last-error text
// and cancel, apart from every other call's.
//
//   "echo"  answers with the request message; last-error text: the
//           parameter record's text under tag 1, when there is one
//   "wait"  reports the progress "waiting", sets the last-error text to the
//           record's text under tag 1, then waits until the call is
//           cancelled (code 311) or the record's int under tag 2 of
//           milliseconds has passed (code 0; at most 60000)
//   "right" code 414 when the right under tag 3 of the record is refused
//           (--deny-right), 0 when it is allowed, 400 without one
//   "fail"  code -1, last-error text "probe failed"
#pragma once

namespace node_control {

void registerProbeOperator();
void unregisterProbeOperator();

}  // namespace node_control
