/*
 * Turns print requests into receipts on fiscal printers and checks whether a Datecs FP printer
 * answers. The print functions map the request to a transport, open it and hand the stream to the
 * protocol's own printing code. Datecs FP takes the request as it is, while ZFP and ISL share one
 * neutral receipt built here. Each stream is owned locally, so it closes on return, whatever the
 * outcome.
 */
#include "devices/fiscal_print.hpp"

#include "fiscal_device/isl.hpp"
#include "fiscal_device/receipt.hpp"
#include "fiscal_device/zfp.hpp"

namespace marlune::devices {

namespace fp = fiscal_device::fp;

TransportArgs transport_of(const fp::DatecsPrintArgs& args) {
  TransportArgs t;
  t.transport = args.transport;
  t.host = args.host;
  t.device = args.device;
  t.model = args.model;
  t.parity = args.parity;
  t.baud = args.baud;
  t.port = args.port;
  return t;
}

Result<void> datecs_fiscal_print(const fp::DatecsPrintArgs& args, const fp::Env& env) {
  auto stream = open_transport(transport_of(args));
  if (!stream) return std::unexpected(std::move(stream.error()));
  return fp::print_receipt(**stream, args, env.start_seq(), *env.clock);
}

// A failed open and a failed status exchange both give false; the content of the reply is not
// examined.
bool probe_datecs_fp(const TransportArgs& args, const fp::Env& env) {
  auto stream = open_transport(args);
  if (!stream) return false;
  std::uint8_t seq = env.start_seq();
  return fp::exchange_datecs(**stream, seq, fp::kStatus, {}, fp::kProbeTimeout, *env.clock).has_value();
}

// The result always holds a value: an unreachable printer is false, not an error.
Result<bool> datecs_fiscal_detect(const TransportArgs& args, const fp::Env& env) { return probe_datecs_fp(args, env); }

Result<void> fiscal_device_print(std::string_view protocol, const fp::DatecsPrintArgs& args,
                                 fiscal_device::Clock& clock) {
  // Known before anything is opened: a port is never touched for a
  // protocol we cannot speak.
  if (protocol != "tremol-zfp" && protocol != "datecs-isl")
    return std::unexpected("Unsupported fiscal protocol '" + std::string(protocol) + "'");
  fiscal_device::Receipt receipt;
  receipt.operator_number = args.operator_number;
  receipt.password = args.password;
  receipt.total = args.total;
  receipt.amount_paid = args.amount_paid;
  // An item without its own tax code takes the request's.
  for (const auto& item : args.items)  // the item's unit goes to neither protocol
    receipt.lines.push_back(fiscal_device::Line{item.name, item.tax_code.value_or(args.tax_code), item.price,
                                                item.quantity, item.discount_percent});
  for (const auto& p : args.payments) receipt.payments.push_back(fiscal_device::Payment{p.mode, p.amount});

  auto stream = open_transport(transport_of(args));
  if (!stream) return std::unexpected(std::move(stream.error()));
  // Only two protocols get this far, so whatever is not ZFP is ISL, which alone also receives the
  // till.
  if (protocol == "tremol-zfp") return fiscal_device::zfp::print_receipt(**stream, receipt, clock);
  return fiscal_device::isl::print_receipt(**stream, receipt, args.till, clock);
}

}  // namespace marlune::devices
