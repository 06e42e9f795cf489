#pragma once
// Finding printers without the user's help: probes for ESC/POS, Datecs ISL
// and Tremol ZFP printers, the serial sweep over baud rates and parities,
// automatic detection over a named transport or every likely port, the
// serial port list with labels and maker guesses, and raw diagnostics.
// Probes never report errors: every failure counts as "not found".

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/transport.hpp"
#include "base/json_reader.hpp"
#include "osprint/osprint.hpp"
#include "usbprint/usbprint.hpp"

namespace marlune::devices::detect {

// The argument `args` of fiscal_auto_detect; every field optional.
struct AutoDetectArgs {
  std::optional<std::string> transport{};
  std::optional<std::string> host{};
  std::optional<std::uint16_t> port{};
  std::optional<std::string> device{};
  std::optional<std::uint32_t> baud{};  // accepted, not used
};
Result<AutoDetectArgs> read_auto_detect_args(const nlohmann::json& v);

// The argument `args` of fiscal_diagnose.
struct DiagnoseArgs {
  std::optional<std::string> device{};
};
Result<DiagnoseArgs> read_diagnose_args(const nlohmann::json& v);

// A ready printer configuration, the answer of fiscal_auto_detect.
struct FiscalAutoConfig {
  std::optional<std::string> vendor{};
  std::optional<std::string> model{};
  std::optional<std::string> protocol{};
  std::string transport;
  std::optional<std::string> host{};
  std::optional<std::uint16_t> port{};
  std::optional<std::string> device{};
  std::optional<std::uint32_t> baud{};
  std::optional<std::string> parity{};
  bool operator==(const FiscalAutoConfig&) const = default;
};
nlohmann::ordered_json to_json(const FiscalAutoConfig& c);

// A serial port as the platform lists it.
enum class PortType { usb, pci, bluetooth, unknown };
struct UsbPortInfo {
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::optional<std::string> serial_number{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> product{};
};
struct SerialPort {
  std::string path;
  PortType type = PortType::unknown;
  UsbPortInfo usb{};  // only for PortType::usb
};

// One element of the answer of fiscal_list_ports.
struct PortInfo {
  std::string device;
  std::optional<std::string> vendor{};
  std::optional<std::string> model{};
  bool usb = false;
  std::optional<std::string> label{};
  bool operator==(const PortInfo&) const = default;
};
nlohmann::ordered_json to_json(const PortInfo& p);

struct ProbeSample {
  std::uint32_t baud = 0;
  std::string query;         // "escpos-status" or "enq"
  std::string response_hex;  // lower-case, empty when nothing came
  bool operator==(const ProbeSample&) const = default;
};
struct PrinterDiagnostic {
  std::string device;
  std::optional<std::uint16_t> vid{};
  std::optional<std::uint16_t> pid{};
  std::optional<std::string> manufacturer{};
  std::optional<std::string> product{};
  std::optional<std::string> serial_number{};
  std::vector<ProbeSample> samples{};
};
nlohmann::ordered_json to_json(const PrinterDiagnostic& d);

// Where a serial sweep found a printer.
struct SerialHit {
  std::string protocol;  // "datecs-fp", "tremol-zfp", "datecs-isl", "escpos"
  std::uint32_t baud = 0;
  std::string parity;  // "none", "even", "odd"
  bool operator==(const SerialHit&) const = default;
};

// What detection reaches. The defaults are the machine's; tests hand in
// their own ports, printers, openers (with short read time-outs) and clock.
struct Env {
  std::function<Result<std::vector<SerialPort>>()> list_ports;
  std::function<Result<Stream>(const TransportArgs&)> open;
  std::function<bool(const TransportArgs&)> probe_datecs_fp;
  std::function<Result<osprint::SystemPrinter>(std::string_view)> find_printer;
  std::function<std::vector<osprint::SystemPrinter>()> system_printers;
  std::function<Result<std::vector<usbprint::UsbPrinter>>()> usb_printers;
  fiscal_device::Clock* clock = &fiscal_device::steady_clock();

  static Env system();
};

// The platform's serial ports; the listing's error text on failure.
Result<std::vector<SerialPort>> list_serial_ports();

bool probe_escpos(const TransportArgs& args, const Env& env = Env::system());
bool probe_isl(const TransportArgs& args, const Env& env = Env::system());
bool probe_zfp(const TransportArgs& args, const Env& env = Env::system());

std::optional<SerialHit> sweep_serial(const std::string& path, const Env& env = Env::system());
FiscalAutoConfig serial_config(const std::string& path, const SerialHit& hit, std::optional<std::string> vendor_hint,
                               std::optional<std::string> model_hint, const Env& env = Env::system());
FiscalAutoConfig escpos_device_config(std::string transport, std::string device);
TransportArgs usb_args(const std::string& id);
std::optional<FiscalAutoConfig> detect_usb_printer(const std::optional<std::string>& id,
                                                   const Env& env = Env::system());
std::optional<FiscalAutoConfig> detect_system_printer(const std::optional<std::string>& name,
                                                      const Env& env = Env::system());

bool is_printer_port(const SerialPort& port);
bool is_scan_port(const SerialPort& port);
std::pair<std::optional<std::string>, std::optional<std::string>> guess_vendor_model(const UsbPortInfo& usb);

// One query's answer as lower-case hex (at most 64 bytes); empty on any
// failure or silence.
std::string read_raw(const TransportArgs& args, std::span<const std::uint8_t> query, const Env& env = Env::system());

// The commands.
Result<std::optional<FiscalAutoConfig>> fiscal_auto_detect(const AutoDetectArgs& args, const Env& env = Env::system());
Result<std::vector<PortInfo>> fiscal_list_ports(const Env& env = Env::system());
Result<std::vector<PrinterDiagnostic>> fiscal_diagnose(const DiagnoseArgs& args, const Env& env = Env::system());
// "tremol-zfp" or "datecs-isl"; any other: "Unsupported fiscal protocol '{}'"
// before anything is opened.
Result<bool> fiscal_device_detect(std::string_view protocol, const TransportArgs& args, const Env& env = Env::system());
// The USB printers as JSON records; an enumeration failure gives [].
nlohmann::ordered_json fiscal_list_usb_printers();

}  // namespace marlune::devices::detect
