/*
 * Finds out which receipt or fiscal printer is attached and how to talk to it. A probe opens a
 * transport, sends a harmless query and judges the reply; the sweep runs such probes over the line
 * settings of a serial port, and the first hit is turned into a configuration. The commands at the
 * end combine these steps for automatic detection, port listing, raw diagnosis and checking one
 * protocol. Access to the machine goes mostly through the functions held in Env, so the same logic
 * can run on substitutes. Silence or a failed open counts as "not found", while a failed port
 * listing is returned as an error.
 */
#include "devices/detect.hpp"

#include <fmt/format.h>
#include <libserialport.h>

#include "devices/fiscal_print.hpp"
#include "base/bytes.hpp"
#include "base/text.hpp"
#include "fiscal_device/isl.hpp"
#include "fiscal_device/zfp.hpp"
#include "osprint/text.hpp"

namespace marlune::devices::detect {

namespace rd = marlune::base;
using nlohmann::ordered_json;

namespace {

// An absent value becomes an explicit null, so the key is still present in the object.
template <class T>
ordered_json opt(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Asks for a real-time status, which a printer answers with the single byte that probe_escpos
// checks.
constexpr std::uint8_t kEscposStatus[] = {0x10, 0x04, 0x01};
constexpr std::uint8_t kEnq[] = {0x05};

TransportArgs serial_args(const std::string& path, std::uint32_t baud, const std::string& parity) {
  return {.transport = "serial", .device = path, .parity = parity, .baud = baud};
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

rd::Result<AutoDetectArgs> read_auto_detect_args(const nlohmann::json& v) {
  auto f = rd::Fields::of(v, "struct AutoDetectArgs");
  if (!f) return std::unexpected(std::move(f.error()));
  AutoDetectArgs a;
  f->optional("transport", a.transport, rd::read_text);
  f->optional("host", a.host, rd::read_text);
  f->optional("port", a.port, rd::read_u16);
  f->optional("device", a.device, rd::read_text);
  f->optional("baud", a.baud, rd::read_u32);
  // The results of the single reads are not looked at above, so this is where a bad field ends the
  // reading. It has to come before the record is returned.
  MARLUNE_TRY(f->finish());
  return a;
}

rd::Result<DiagnoseArgs> read_diagnose_args(const nlohmann::json& v) {
  auto f = rd::Fields::of(v, "struct DiagnoseArgs");
  if (!f) return std::unexpected(std::move(f.error()));
  DiagnoseArgs a;
  f->optional("device", a.device, rd::read_text);
  MARLUNE_TRY(f->finish());
  return a;
}

// The ordered type keeps the keys in the order they are assigned here.
ordered_json to_json(const FiscalAutoConfig& c) {
  ordered_json j;
  j["vendor"] = opt(c.vendor);
  j["model"] = opt(c.model);
  j["protocol"] = opt(c.protocol);
  j["transport"] = c.transport;
  j["host"] = opt(c.host);
  j["port"] = opt(c.port);
  j["device"] = opt(c.device);
  j["baud"] = opt(c.baud);
  j["parity"] = opt(c.parity);
  return j;
}

ordered_json to_json(const PortInfo& p) {
  ordered_json j;
  j["device"] = p.device;
  j["vendor"] = opt(p.vendor);
  j["model"] = opt(p.model);
  j["usb"] = p.usb;
  j["label"] = opt(p.label);
  return j;
}

ordered_json to_json(const PrinterDiagnostic& d) {
  ordered_json j;
  j["device"] = d.device;
  j["vid"] = opt(d.vid);
  j["pid"] = opt(d.pid);
  j["manufacturer"] = opt(d.manufacturer);
  j["product"] = opt(d.product);
  j["serial_number"] = opt(d.serial_number);
  // Set up front so that a port without samples gives an empty array; an untouched key would be
  // missing.
  j["samples"] = ordered_json::array();
  for (const auto& s : d.samples) {
    ordered_json o;
    o["baud"] = s.baud;
    o["query"] = s.query;
    o["response_hex"] = s.response_hex;
    j["samples"].push_back(std::move(o));
  }
  return j;
}

// ---------------------------------------------------------------------------
// The machine

Env Env::system() {
  // Binds each entry to the real machine. The clock is held as a pointer, so it must outlive the
  // Env.
  return Env{
      .list_ports = list_serial_ports,
      .open = open_transport,
      .probe_datecs_fp = [](const TransportArgs& a) { return devices::probe_datecs_fp(a); },
      .find_printer = [](std::string_view name) { return osprint::find(name); },
      .system_printers = [] { return osprint::cups::list(); },
      .usb_printers = [] { return usbprint::list(); },
      .clock = &fiscal_device::steady_clock(),
  };
}

Result<std::vector<SerialPort>> list_serial_ports() {
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK) {
    // The library allocates the message, so it is copied into a string before it is freed. It may
    // be null, hence the fixed text.
    char* msg = sp_last_error_message();
    std::string text = msg ? msg : "Serial ports cannot be listed";
    sp_free_error_message(msg);
    return std::unexpected(std::move(text));
  }
  // Descriptor texts may be null, and building a string from null is undefined.
  auto text = [](const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; };
  std::vector<SerialPort> out;
  // The list has no count: a null pointer marks its end.
  for (sp_port** p = ports; *p; ++p) {
    SerialPort port{.path = sp_get_port_name(*p)};
    switch (sp_get_port_transport(*p)) {
      case SP_TRANSPORT_USB: {
        port.type = PortType::usb;
        // Start at 0 so that a port whose ids cannot be read matches none of the vendor numbers
        // used further down.
        int vid = 0, pid = 0;
        sp_get_port_usb_vid_pid(*p, &vid, &pid);
        port.usb = {static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid), text(sp_get_port_usb_serial(*p)),
                    text(sp_get_port_usb_manufacturer(*p)), text(sp_get_port_usb_product(*p))};
        break;
      }
      case SP_TRANSPORT_BLUETOOTH:
        port.type = PortType::bluetooth;
        break;
      case SP_TRANSPORT_NATIVE:
        // The serial library has no PCI kind: it reports built-in and PCI
        // ports alike as native. Those built-in RS-232 ports of POS boxes are
        // where fiscal printers hang, so native ports count as PCI here and
        // are scanned too.
        port.type = PortType::pci;
        break;
    }
    out.push_back(std::move(port));
  }
  // The names and texts belong to this list. They have all been copied into strings by now, so
  // nothing in the result points into it.
  sp_free_port_list(ports);
  return out;
}

// ---------------------------------------------------------------------------
// Probes

bool probe_escpos(const TransportArgs& args, const Env& env) {
  auto stream = env.open(args);
  if (!stream) return false;
  if (!(*stream)->write_all(std::span<const std::uint8_t>(kEscposStatus))) return false;
  (void)(*stream)->flush();
  std::uint8_t b[1];
  auto n = (*stream)->read(b);
  // No byte means that nobody answered. The mask below keeps bits 0, 1, 4 and 7: 0x16 gives 0x12
  // and passes, whereas a line that merely echoes the query returns 0x10 and fails.
  if (!n || *n == 0) return false;
  // Bits 1 and 4 set, 0 and 7 clear: every real-time status byte has them.
  return (b[0] & 0x93) == 0x12;
}

bool probe_isl(const TransportArgs& args, const Env& env) {
  auto stream = env.open(args);
  if (!stream) return false;
  // Sends a complete framed status command, so stray bytes are not enough: the reply has to
  // satisfy the protocol class.
  fiscal_device::isl::Isl isl(**stream, *env.clock);
  return isl.command(fiscal_device::isl::kStatus, std::span<const std::uint8_t>{}).has_value();
}

bool probe_zfp(const TransportArgs& args, const Env& env) {
  auto stream = env.open(args);
  if (!stream) return false;
  return fiscal_device::zfp::probe(**stream);
}

// Tries speeds in the outer loop, parities inside it and protocols innermost, and stops at the
// first hit. A speed costs 4 probes without parity and 2 for each of the other parities, so a
// silent port takes 8 × 5 = 40 probes. An ESC/POS printer at 9600 baud with even parity is found
// at the 14th.
std::optional<SerialHit> sweep_serial(const std::string& path, const Env& env) {
  using Probe = bool (*)(const TransportArgs&, const Env&);
  // Captures nothing, so it converts to the plain function pointer that the step table holds, and
  // still calls the replaceable probe of the Env.
  const Probe fp = [](const TransportArgs& a, const Env& e) { return e.probe_datecs_fp(a); };
  struct Step {
    Probe probe;
    const char* protocol;
  };
  const std::vector<Step> none{
      {fp, "datecs-fp"}, {probe_zfp, "tremol-zfp"}, {probe_isl, "datecs-isl"}, {probe_escpos, "escpos"}};
  // The other two protocols are tried without parity only, which keeps the sweep shorter.
  const std::vector<Step> with_parity{{fp, "datecs-fp"}, {probe_escpos, "escpos"}};
  for (std::uint32_t baud : {115200u, 9600u, 19200u, 38400u, 57600u}) {
    for (const char* parity : {"none", "even", "odd"}) {
      const auto& steps = std::string_view(parity) == "none" ? none : with_parity;
      for (const auto& s : steps) {
        if (s.probe(serial_args(path, baud, parity), env)) return SerialHit{s.protocol, baud, parity};
      }
    }
  }
  return std::nullopt;
}

// Builds the result from what the device answered and uses the hints only to fill gaps. A port
// hinted as "epson" that answered datecs-fp becomes vendor "datecs", yet keeps the hinted model,
// as no model is asked for in that protocol.
FiscalAutoConfig serial_config(const std::string& path, const SerialHit& hit, std::optional<std::string> vendor_hint,
                               std::optional<std::string> model_hint, const Env& env) {
  FiscalAutoConfig c{
      .protocol = hit.protocol, .transport = "serial", .device = path, .baud = hit.baud, .parity = hit.parity};
  if (hit.protocol == "datecs-fp" || hit.protocol == "datecs-isl") {
    c.vendor = "datecs";
  } else if (hit.protocol == "tremol-zfp") {
    c.vendor = "tremol";
  } else {
    // ESC/POS is spoken by many makes, so the protocol alone does not tell the vendor and the hint
    // takes precedence.
    c.vendor = vendor_hint ? std::move(vendor_hint) : std::optional<std::string>("escpos");
  }
  std::optional<std::string> model;
  if (hit.protocol == "tremol-zfp" || hit.protocol == "datecs-isl") {
    // The probe's stream is closed by now, so the port is opened again with the settings that
    // worked. If that fails, the model falls back to the hint.
    if (auto stream = env.open(serial_args(path, hit.baud, hit.parity))) {
      model = hit.protocol == "tremol-zfp" ? fiscal_device::zfp::model(**stream, *env.clock)
                                           : fiscal_device::isl::model(**stream, *env.clock);
    }
  }
  c.model = model ? std::move(model) : std::move(model_hint);
  return c;
}

FiscalAutoConfig escpos_device_config(std::string transport, std::string device) {
  return {.vendor = "escpos", .protocol = "escpos", .transport = std::move(transport), .device = std::move(device)};
}

TransportArgs usb_args(const std::string& id) { return {.transport = "usb", .device = id}; }

// A given id limits the search to that printer. Without one all listed printers are probed in
// turn, and a failed listing ends like an empty one, with nothing found.
std::optional<FiscalAutoConfig> detect_usb_printer(const std::optional<std::string>& id, const Env& env) {
  std::vector<std::string> candidates;
  if (id) {
    candidates.push_back(*id);
  } else if (auto printers = env.usb_printers()) {
    for (const auto& p : *printers) candidates.push_back(p.id);
  }
  for (const auto& c : candidates) {
    if (probe_escpos(usb_args(c), env)) return escpos_device_config("usb", c);
  }
  return std::nullopt;
}

// Nothing is sent to the printer here. A printer asked for by name is accepted even when it is
// offline, while the automatic choice takes the first receipt printer that is not offline.
std::optional<FiscalAutoConfig> detect_system_printer(const std::optional<std::string>& name, const Env& env) {
  if (name) {
    auto found = env.find_printer(*name);
    if (!found) return std::nullopt;
    return escpos_device_config("system", found->name);
  }
  for (const auto& p : env.system_printers()) {
    if (p.receipt && !p.offline) return escpos_device_config("system", p.name);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Ports

bool is_printer_port(const SerialPort& port) {
  if (port.type == PortType::bluetooth) return false;
  // Compared in lower case, so "Bluetooth" in a device name is caught too. The dot in the prefix
  // below matters: /dev/ttyUSB0 and /dev/ttyS0 have none and are kept.
  const std::string path = osprint::text::lower(port.path);
  if (path.find("bluetooth") != std::string::npos || path.find("debug-console") != std::string::npos) return false;
  // Of the two files a serial port has on some systems only the calling-unit
  // one (/dev/cu.*) is kept.
  return !path.starts_with("/dev/tty.");
}

// Narrower than the listing filter: a port of unknown type is still shown to the user, but no
// automatic scan writes to it.
bool is_scan_port(const SerialPort& port) {
  return is_printer_port(port) && (port.type == PortType::usb || port.type == PortType::pci);
}

// The two guesses are independent: the vendor comes from the USB vendor number or else the
// manufacturer text, the model from the product text alone. Either may stay empty.
std::pair<std::optional<std::string>, std::optional<std::string>> guess_vendor_model(const UsbPortInfo& usb) {
  std::optional<std::string> vendor;
  switch (usb.vid) {
    case 0x04B8:
      vendor = "epson";
      break;
    case 0x0519:
      vendor = "star";
      break;
    case 0x0DD3:
      vendor = "datecs";
      break;
    case 0x0DD4:
      vendor = "custom";
      break;
    case 0x1504:
      vendor = "bixolon";
      break;
    default:
      if (usb.manufacturer) {
        const std::string m = osprint::text::upper(*usb.manufacturer);
        for (const char* w : {"DATECS", "EPSON", "BIXOLON", "CUSTOM", "BEMATECH", "HASAR"}) {
          if (m.find(w) == std::string::npos) continue;
          std::string lower(w);
          // Works because the words in the list are plain capital letters A to Z.
          for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
          vendor = lower;
          break;
        }
      }
  }
  std::optional<std::string> model;
  if (usb.product) {
    std::string p = osprint::text::upper(*usb.product);
    // Drops separators so that spellings fall together: "FP-700 MX", "fp_700mx" and "FP700MX" all
    // become FP700MX.
    std::erase_if(p, [](char ch) { return ch == ' ' || ch == '-' || ch == '_'; });
    // The first token contained in the text wins, so longer ones must come before their own
    // beginnings. With FP700 in front, an FP700MX would be reported as FP-700.
    static constexpr std::pair<const char*, const char*> kTokens[] = {
        {"FP700MX", "FP-700 MX"}, {"FP700X", "FP-700"}, {"FP700", "FP-700"}, {"FP950", "FP-950"},
        {"EP2000", "EP-2000"},    {"EP700", "EP-700"},  {"EP50", "EP-50"}};
    for (const auto& [token, display] : kTokens) {
      if (p.find(token) != std::string::npos) {
        model = display;
        break;
      }
    }
  }
  return {vendor, model};
}

// Returns what a single read delivers, at most 64 bytes, as hex. Any failure gives an empty text,
// so a port that cannot be opened looks the same as a silent one.
std::string read_raw(const TransportArgs& args, std::span<const std::uint8_t> query, const Env& env) {
  auto stream = env.open(args);
  if (!stream) return {};
  if (!(*stream)->write_all(query)) return {};
  (void)(*stream)->flush();
  std::uint8_t buf[64];
  auto n = (*stream)->read(buf);
  if (!n || *n == 0) return {};
  return marlune::base::to_hex(std::span<const std::uint8_t>(buf, std::min(*n, sizeof buf)));
}

// ---------------------------------------------------------------------------
// Commands

Result<std::optional<FiscalAutoConfig>> fiscal_auto_detect(const AutoDetectArgs& args, const Env& env) {
  const std::string transport = args.transport.value_or("");
  // Taken only when host and port are both usable. A tcp request with a blank host or without a
  // port passes the other branches as well and ends in the general scan.
  if (args.transport && transport == "tcp" && args.host && !marlune::base::trim(*args.host).empty() && args.port) {
    const TransportArgs tcp{.transport = "tcp", .host = args.host, .port = args.port};
    FiscalAutoConfig c{.transport = "tcp", .host = args.host, .port = args.port};
    // The fiscal protocol is asked first, so a device that answers both is reported as fiscal.
    if (env.probe_datecs_fp(tcp)) {
      c.vendor = "datecs", c.protocol = "datecs-fp";
      return c;
    }
    if (probe_escpos(tcp, env)) {
      c.vendor = "escpos", c.protocol = "escpos";
      return c;
    }
    return std::nullopt;
  }
  // Without a device path a serial request has no port to sweep and falls through to the general
  // scan.
  if (args.transport && transport == "serial" && args.device) {
    auto hit = sweep_serial(*args.device, env);
    if (!hit) return std::nullopt;
    return serial_config(*args.device, *hit, std::nullopt, std::nullopt, env);
  }
  if (args.transport && (transport == "system" || transport == "windows"))
    return detect_system_printer(args.device, env);
  if (args.transport && transport == "usb") return detect_usb_printer(args.device, env);

  // The general scan goes from serial ports to system printers to raw USB, and the first find ends
  // it. This listing is the only step whose failure is reported as an error.
  auto ports = env.list_ports();
  if (!ports) return std::unexpected(std::move(ports.error()));
  for (const auto& port : *ports) {
    if (!is_scan_port(port)) continue;
    std::pair<std::optional<std::string>, std::optional<std::string>> hints;
    // Only USB ports carry ids and texts to guess from; for the others both hints stay empty.
    if (port.type == PortType::usb) hints = guess_vendor_model(port.usb);
    if (auto hit = sweep_serial(port.path, env)) {
      return serial_config(port.path, *hit, std::move(hints.first), std::move(hints.second), env);
    }
  }
  // The system's printers are accepted without a probe, so one suitable entry there means that raw
  // USB is never tried.
  if (auto found = detect_system_printer(std::nullopt, env)) return found;
  return detect_usb_printer(std::nullopt, env);
}

Result<std::vector<PortInfo>> fiscal_list_ports(const Env& env) {
  auto ports = env.list_ports();
  if (!ports) return std::unexpected(std::move(ports.error()));
  std::vector<PortInfo> out;
  for (const auto& port : *ports) {
    if (!is_printer_port(port)) continue;
    PortInfo info{.device = port.path};
    if (port.type == PortType::usb) {
      info.usb = true;
      std::tie(info.vendor, info.model) = guess_vendor_model(port.usb);
      // The label takes the most telling text there is: the product, then the manufacturer, then
      // the maker of the adapter chip by its vendor number. With none of them it stays empty and
      // becomes null in JSON.
      if (port.usb.product) {
        info.label = port.usb.product;
      } else if (port.usb.manufacturer) {
        info.label = port.usb.manufacturer;
      } else {
        switch (port.usb.vid) {
          case 0x0403:
            info.label = "FTDI";
            break;
          case 0x067B:
            info.label = "Prolific";
            break;
          case 0x10C4:
            info.label = "Silicon Labs CP210x";
            break;
          case 0x1A86:
            info.label = "QinHeng CH340";
            break;
          default:
            break;
        }
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

Result<std::vector<PrinterDiagnostic>> fiscal_diagnose(const DiagnoseArgs& args, const Env& env) {
  auto ports = env.list_ports();
  if (!ports) return std::unexpected(std::move(ports.error()));
  std::vector<PrinterDiagnostic> out;
  for (const auto& port : *ports) {
    // A named device is compared by its exact path and skips the printer filter, so a port hidden
    // from the listing can still be examined. A name that matches no port gives an empty list, not
    // an error.
    if (args.device ? port.path != *args.device : !is_printer_port(port)) continue;
    PrinterDiagnostic d{.device = port.path};
    if (port.type == PortType::usb) {
      d.vid = port.usb.vid;
      d.pid = port.usb.pid;
      d.manufacturer = port.usb.manufacturer;
      d.product = port.usb.product;
      d.serial_number = port.usb.serial_number;
    }
    // Three speeds with two queries give 6 samples for each port. Silent ones are kept with an
    // empty response, so the report also shows what was tried.
    for (std::uint32_t baud : {9600u, 19200u, 115200u}) {
      const auto a = serial_args(port.path, baud, "none");
      d.samples.push_back({baud, "escpos-status", read_raw(a, kEscposStatus, env)});
      d.samples.push_back({baud, "enq", read_raw(a, kEnq, env)});
    }
    out.push_back(std::move(d));
  }
  return out;
}

// False means that the device did not answer in this protocol. An error is returned only for a
// protocol name other than these two.
Result<bool> fiscal_device_detect(std::string_view protocol, const TransportArgs& args, const Env& env) {
  if (protocol == "tremol-zfp") return probe_zfp(args, env);
  if (protocol == "datecs-isl") return probe_isl(args, env);
  return std::unexpected(fmt::format("Unsupported fiscal protocol '{}'", protocol));
}

ordered_json fiscal_list_usb_printers() {
  ordered_json out = ordered_json::array();
  // A failed listing is answered with an empty array, so the caller cannot tell it from having no
  // printers.
  if (auto printers = usbprint::list()) {
    for (const auto& p : *printers) out.push_back(usbprint::to_json(p));
  }
  return out;
}

}  // namespace marlune::devices::detect
