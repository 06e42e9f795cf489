#pragma once
// The fiscal-printer commands of the front end: fiscal receipts on Tremol
// ZFP, Datecs ISL and Datecs FP printers, and the Datecs FP presence probe.
// Each opens its own transport and drops it before it answers.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "devices/transport.hpp"
#include "fiscal_device/fp.hpp"

namespace marlune::devices {

// The transport named by a print request (`vendor` absent).
TransportArgs transport_of(const fiscal_device::fp::DatecsPrintArgs& args);

// Prints on a Datecs FP printer. Fails with the transport's error before
// anything else is checked.
Result<void> datecs_fiscal_print(const fiscal_device::fp::DatecsPrintArgs& args,
                                 const fiscal_device::fp::Env& env = {});

// Whether a Datecs FP printer answers the status command on the transport;
// every failure is `false`.
bool probe_datecs_fp(const TransportArgs& args, const fiscal_device::fp::Env& env = {});
Result<bool> datecs_fiscal_detect(const TransportArgs& args, const fiscal_device::fp::Env& env = {});

// Prints on a Tremol ZFP ("tremol-zfp") or Datecs ISL ("datecs-isl") printer;
// any other protocol: "Unsupported fiscal protocol '{}'" once the transport
// has opened.
Result<void> fiscal_device_print(std::string_view protocol, const fiscal_device::fp::DatecsPrintArgs& args,
                                 fiscal_device::Clock& clock = fiscal_device::steady_clock());

}  // namespace marlune::devices
