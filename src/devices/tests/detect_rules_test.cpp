// Detection over fake ports, printers and devices: which transports are
// opened in which order and what each rule answers.
#include <gtest/gtest.h>

#include <set>

#include "devices/detect.hpp"
#include "sim/device_sim.hpp"
#include "support/scripted_stream.hpp"

namespace {

using marlune::devices::Stream;
using marlune::devices::TransportArgs;
using namespace marlune::devices::detect;
using testkit::ScriptedStream;

// Flattens the settings into one line for the log of opens, so that tests can compare whole
// sequences as strings. The device is preferred over the host, and absent parts leave nothing
// behind: a serial port at 115200 without parity reads "serial /dev/ttyUSB0 115200 none", a TCP
// one "tcp printer :9100" without the space before the colon.
std::string describe(const TransportArgs& a) {
  std::string s = a.transport + " " + a.device.value_or(a.host.value_or(""));
  if (a.port) s += ":" + std::to_string(*a.port);
  if (a.baud) s += " " + std::to_string(*a.baud);
  if (a.parity) s += " " + *a.parity;
  return s;
}

// The devices of a test: each answers (or not) per transport settings.
struct World {
  testkit::ManualClock clock;
  std::vector<SerialPort> ports;
  // When set, listing the ports fails with this text, whatever `ports` holds.
  std::optional<std::string> list_error;
  std::vector<marlune::osprint::SystemPrinter> printers;
  std::vector<marlune::usbprint::UsbPrinter> usb;
  // A stream for the settings, or null when the device cannot be opened.
  std::function<std::unique_ptr<ScriptedStream>(const TransportArgs&)> device;
  // Says no by default, so a test that does not care about this probe gets past it to the stream
  // probes.
  std::function<bool(const TransportArgs&)> fp = [](const TransportArgs&) { return false; };
  std::vector<std::string> opened;  // every open, FP probes marked "fp "
  // Counts the calls to list_ports. The rule table uses it to tell a full scan from an answer
  // given directly.
  int listings = 0;
  // Owns the simulators. Tests and attached streams reach them through plain pointers and
  // references, so they stay here until the World goes.
  std::vector<std::unique_ptr<sim::Simulator>> sims;

  std::unique_ptr<ScriptedStream> silent() { return std::make_unique<ScriptedStream>(&clock); }
  // An ESC/POS printer that answers the status request with `status`.
  std::unique_ptr<ScriptedStream> escpos(std::uint8_t status) {
    auto s = silent();
    s->on_write([status](ScriptedStream& st, std::span<const std::uint8_t> in) {
      // Only the exact request 10 04 01, arriving in a single write, is answered. Any other query
      // meets silence, so the probes of other protocols fail against this device.
      if (in.size() == 3 && in[0] == 0x10 && in[1] == 0x04 && in[2] == 0x01) st.bytes({status});
    });
    return s;
  }
  // A fresh stream to a simulated printer that lives as long as the world.
  template <class Sim>
  std::unique_ptr<ScriptedStream> simulated(Sim*& device) {
    // The caller's pointer decides: null makes a new simulator and fills the pointer in, anything
    // else reuses it. Each open thus gets a fresh stream, while the printer behind it keeps its
    // state and faults from one open to the next.
    if (!device) {
      auto sim = std::make_unique<Sim>();
      // The plain pointer has to be taken before the move on the next line empties `sim`.
      device = sim.get();
      sims.push_back(std::move(sim));
    }
    auto s = silent();
    sim::attach(*s, *device);
    return s;
  }

  // Builds the fake environment around this World. The callbacks hold `this` and read the fields
  // when they are called, so a test may change `device`, `fp` or `printers` between calls, but the
  // World must stay in place for as long as the Env is used.
  Env env() {
    Env e;
    e.list_ports = [this]() -> marlune::Result<std::vector<SerialPort>> {
      ++listings;
      if (list_error) return std::unexpected(*list_error);
      return ports;
    };
    e.open = [this](const TransportArgs& a) -> marlune::Result<Stream> {
      // Logged before the device is asked, so an open that fails is counted as well.
      opened.push_back(describe(a));
      // An unset function and a null stream end the same way, as a failed open with the error text
      // below.
      auto s = device ? device(a) : nullptr;
      if (!s) return std::unexpected(std::string("No such file or directory"));
      return Stream(std::move(s));
    };
    e.probe_datecs_fp = [this](const TransportArgs& a) {
      opened.push_back("fp " + describe(a));
      return fp(a);
    };
    e.find_printer = [this](std::string_view name) -> marlune::Result<marlune::osprint::SystemPrinter> {
      for (const auto& p : printers) {
        if (p.name == name) {
          // The first queue of that name decides. When it is offline the search ends with an error
          // instead of going on to later entries.
          if (p.offline) return std::unexpected(std::string("offline"));
          return p;
        }
      }
      return std::unexpected(std::string("not found"));
    };
    e.system_printers = [this] { return printers; };
    e.usb_printers = [this]() -> marlune::Result<std::vector<marlune::usbprint::UsbPrinter>> { return usb; };
    // This is the clock the scripted streams were given, so the detection code and the streams
    // measure the same time.
    e.clock = &clock;
    return e;
  }
};

// Folds the three outcomes into one string: an error becomes "error: " and its text, an empty
// result "null", a hit its JSON. A table row can then hold any of them as plain text.
std::string json_of(const marlune::Result<std::optional<FiscalAutoConfig>>& r) {
  if (!r) return "error: " + marlune::to_wire(r.error());
  return *r ? to_json(**r).dump() : "null";
}

TEST(DetectProbes, EscposStatusByteMask) {
  // The accepted bytes have bits 1 and 4 set and bits 0 and 7 clear; the others do not matter.
  // 0x12 is 0001 0010 and passes, and 0x16 only adds bit 2. 0x92 fails on bit 7, 0x13 on bit 0,
  // and 0x00 lacks both required bits.
  const struct {
    int status;  // -1: silence
    bool found;
  } cases[] = {{0x12, true},  {0x16, true},  {0x7E & ~0x01, true}, {0x92, false},
               {0x13, false}, {0x00, false}, {-1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    World w;
    w.device = [&](const TransportArgs&) {
      return c.status < 0 ? w.silent() : w.escpos(static_cast<std::uint8_t>(c.status));
    };
    EXPECT_EQ(probe_escpos({.transport = "tcp", .host = "h", .port = 1}, w.env()), c.found);
  }
  // With no device function the open itself fails, and the probe answers false just as it does for
  // silence.
  World none;
  EXPECT_FALSE(probe_escpos({.transport = "serial", .device = "/dev/x"}, none.env()));
}

TEST(DetectProbes, IslAndZfpAnswerThroughTheirProtocols) {
  World w;
  sim::IslSim* isl = nullptr;
  w.device = [&](const TransportArgs&) { return w.simulated(isl); };
  const TransportArgs port{.transport = "serial", .device = "/dev/ttyS0"};
  // `isl` is null until this call opens the port and creates the simulator, so the fault below can
  // only be set afterwards.
  EXPECT_EQ(fiscal_device_detect("datecs-isl", port, w.env()), true);
  // Out of paper: an answer with an error bit counts as no printer.
  isl->fault(0x4A, sim::Fault::error(std::string("\0\0\x01\0\0\0", 6)));
  EXPECT_EQ(fiscal_device_detect("datecs-isl", port, w.env()), false);
  EXPECT_EQ(fiscal_device_detect("tremol-zfp", port, w.env()), false);  // an ISL printer is no ZFP one

  sim::ZfpSim* zfp = nullptr;
  w.device = [&](const TransportArgs&) { return w.simulated(zfp); };
  EXPECT_EQ(fiscal_device_detect("tremol-zfp", port, w.env()), true);

  // Emptied so that the check below covers the two refused names alone: an unsupported protocol
  // must be turned down before anything is opened. Names are matched with their case, hence the
  // error for "Tremol-ZFP".
  w.opened.clear();
  EXPECT_EQ(fiscal_device_detect("datecs-fp", port, w.env()).error(), "Unsupported fiscal protocol 'datecs-fp'");
  EXPECT_EQ(fiscal_device_detect("Tremol-ZFP", port, w.env()).error(), "Unsupported fiscal protocol 'Tremol-ZFP'");
  EXPECT_TRUE(w.opened.empty());
  // From here on each open fails. For a supported protocol that is the answer false, not an error.
  w.device = nullptr;
  EXPECT_EQ(fiscal_device_detect("tremol-zfp", port, w.env()), false);
  EXPECT_EQ(fiscal_device_detect("datecs-isl", port, w.env()), false);
}

TEST(DetectSweep, TriesFortyProbesInOrderOnASilentPort) {
  World w;
  w.device = [&](const TransportArgs&) { return w.silent(); };
  EXPECT_EQ(sweep_serial("/dev/ttyUSB0", w.env()), std::nullopt);
  // Each speed takes eight opens: without parity the FP probe and three stream probes, then the FP
  // probe and one stream probe for even and again for odd. Five speeds make 5 x 8 = 40.
  ASSERT_EQ(w.opened.size(), 40u);
  const std::vector<std::string> head{
      "fp serial /dev/ttyUSB0 115200 none", "serial /dev/ttyUSB0 115200 none",    "serial /dev/ttyUSB0 115200 none",
      "serial /dev/ttyUSB0 115200 none",    "fp serial /dev/ttyUSB0 115200 even", "serial /dev/ttyUSB0 115200 even",
      "fp serial /dev/ttyUSB0 115200 odd",  "serial /dev/ttyUSB0 115200 odd",     "fp serial /dev/ttyUSB0 9600 none"};
  // Nine entries cover the eight opens of the first speed and the step to the second, which shows
  // that all parities are tried before the speed changes.
  EXPECT_EQ(std::vector<std::string>(w.opened.begin(), w.opened.begin() + 9), head);
  EXPECT_EQ(w.opened.back(), "serial /dev/ttyUSB0 57600 odd");
}

TEST(DetectSweep, ConfigurationOfEachHit) {
  World w;
  sim::ZfpSim* zfp = nullptr;
  w.device = [&](const TransportArgs& a) {
    // The simulator is reachable at 9600 without parity only, so the sweep has to pass the whole
    // of 115200 before it can hit.
    return a.baud == 9600u && a.parity == "none" ? w.simulated(zfp) : w.silent();
  };
  auto hit = sweep_serial("/dev/ttyS1", w.env());
  ASSERT_EQ(hit, (SerialHit{"tremol-zfp", 9600, "none"}));
  // What the printer says about itself beats the hints: the protocol gives the vendor and the
  // answer gives the model, so "epson" and "EP-50" both disappear.
  EXPECT_EQ(to_json(serial_config("/dev/ttyS1", *hit, "epson", "EP-50", w.env())).dump(),
            R"({"vendor":"tremol","model":"ZFP-SIM","protocol":"tremol-zfp","transport":"serial","host":null,)"
            R"("port":null,"device":"/dev/ttyS1","baud":9600,"parity":"none"})");

  w.device = [&](const TransportArgs& a) {
    return a.baud == 19200u && a.parity == "odd" ? w.escpos(0x12) : w.silent();
  };
  EXPECT_EQ(sweep_serial("/dev/ttyS1", w.env()), (SerialHit{"escpos", 19200, "odd"}));
  // An ESC/POS hit does not reveal the maker, so the hinted vendor is used. Without a hint, as in
  // the next check, the protocol's name takes its place.
  EXPECT_EQ(serial_config("/dev/ttyS1", {"escpos", 19200, "odd"}, "epson", "EP-50", w.env()).vendor, "epson");
  EXPECT_EQ(serial_config("/dev/ttyS1", {"escpos", 19200, "odd"}, std::nullopt, std::nullopt, w.env()).vendor,
            "escpos");

  // The streams are silent here, so the hit can only come from the FP probe.
  w.fp = [](const TransportArgs& a) { return a.baud == 38400u && a.parity == "even"; };
  w.device = [&](const TransportArgs&) { return w.silent(); };
  hit = sweep_serial("/dev/ttyS1", w.env());
  EXPECT_EQ(hit, (SerialHit{"datecs-fp", 38400, "even"}));
  // This protocol fixes the vendor as "datecs" even against the hint "epson", while the hinted
  // model is kept.
  const auto fp = serial_config("/dev/ttyS1", *hit, "epson", "FP-700", w.env());
  EXPECT_EQ(fp.vendor, "datecs");
  EXPECT_EQ(fp.model, "FP-700");

  // A ZFP printer that gives no model keeps the hint.
  w.device = nullptr;
  EXPECT_EQ(serial_config("/dev/ttyS1", {"tremol-zfp", 9600, "none"}, std::nullopt, "FP-950", w.env()).model, "FP-950");
}

// A USB port with the product id fixed at 1 and no serial number. Tests that print these fields
// rely on both.
SerialPort usb_port(std::string path, std::uint16_t vid, std::optional<std::string> maker = {},
                    std::optional<std::string> product = {}) {
  return {std::move(path), PortType::usb, {vid, 0x0001, std::nullopt, std::move(maker), std::move(product)}};
}

TEST(DetectAuto, RuleTable) {
  // These three queues differ in two respects: Laser is online but no receipt queue, POS_Stopped
  // is a receipt queue but offline, and POS_80 alone is both.
  const marlune::osprint::SystemPrinter laser{"Laser", "HP", "", false, false};
  const marlune::osprint::SystemPrinter stopped{"POS_Stopped", "", "", true, true};
  const marlune::osprint::SystemPrinter receipt{"POS_80", "", "", true, false};
  // A transport with its settings complete is tried alone, and silence there answers null without
  // a scan. Missing or blank settings for tcp and serial, an unknown transport name or none at all
  // lead to the scan. A blank host counts as missing, yet a padded one comes back untrimmed.
  // "windows" is answered as "system".
  const struct {
    const char* what;
    AutoDetectArgs args;
    std::function<void(World&)> setup;
    std::string answer;
    // Whether the row must reach the full scan.
    bool scanned;
  } cases[] = {
      {"tcp, datecs answers",
       {.transport = "tcp", .host = " 10.0.0.5 ", .port = 9100},
       [](World& w) { w.fp = [](const TransportArgs& a) { return a.transport == "tcp"; }; },
       R"({"vendor":"datecs","model":null,"protocol":"datecs-fp","transport":"tcp","host":" 10.0.0.5 ","port":9100,"device":null,"baud":null,"parity":null})",
       false},
      {"tcp, escpos answers",
       {.transport = "tcp", .host = "printer", .port = 9100},
       [](World& w) { w.device = [&w](const TransportArgs&) { return w.escpos(0x12); }; },
       R"({"vendor":"escpos","model":null,"protocol":"escpos","transport":"tcp","host":"printer","port":9100,"device":null,"baud":null,"parity":null})",
       false},
      {"tcp, nothing answers", {.transport = "tcp", .host = "printer", .port = 9100}, [](World&) {}, "null", false},
      {"tcp, blank host", {.transport = "tcp", .host = " \t", .port = 9100}, [](World&) {}, "null", true},
      {"tcp, no port", {.transport = "tcp", .host = "printer"}, [](World&) {}, "null", true},
      {"serial, silent device",
       {.transport = "serial", .device = "/dev/ttyS3"},
       [](World& w) { w.device = [&w](const TransportArgs&) { return w.silent(); }; },
       "null",
       false},
      {"serial, no device", {.transport = "serial"}, [](World&) {}, "null", true},
      {"usb, id not answering",
       {.transport = "usb", .device = "04b8:0e15"},
       [](World& w) { w.device = [&w](const TransportArgs&) { return w.silent(); }; },
       "null",
       false},
      {"usb, id answering",
       {.transport = "usb", .device = "04b8:0e15"},
       [](World& w) {
         w.device = [&w](const TransportArgs& a) { return a.transport == "usb" ? w.escpos(0x16) : nullptr; };
       },
       R"({"vendor":"escpos","model":null,"protocol":"escpos","transport":"usb","host":null,"port":null,"device":"04b8:0e15","baud":null,"parity":null})",
       false},
      {"system, offline queue", {.transport = "system", .device = "POS_Stopped"}, [](World&) {}, "null", false},
      {"windows, any queue by name",
       {.transport = "windows", .device = "Laser"},
       [](World&) {},
       R"({"vendor":"escpos","model":null,"protocol":"escpos","transport":"system","host":null,"port":null,"device":"Laser","baud":null,"parity":null})",
       false},
      {"system, first online receipt queue",
       {.transport = "system"},
       [](World&) {},
       R"({"vendor":"escpos","model":null,"protocol":"escpos","transport":"system","host":null,"port":null,"device":"POS_80","baud":null,"parity":null})",
       false},
      {"unknown transport scans", {.transport = "Serial", .device = "/dev/ttyS3"}, [](World&) {}, "null", true},
      {"no transport scans", {}, [](World&) {}, "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.printers = {laser, stopped, receipt};
    if (c.setup) c.setup(w);
    // This has to follow the setup. With POS_80 left in place the scan would find it, and the rows
    // that expect "null" would get a printer instead.
    if (c.scanned) w.printers = {laser, stopped};  // nothing for the scan to find
    EXPECT_EQ(json_of(fiscal_auto_detect(c.args, w.env())), c.answer);
    // A "null" alone cannot show whether a scan took place. One listing means it ran, none that
    // the rule answered directly.
    EXPECT_EQ(w.listings, c.scanned ? 1 : 0);
  }
}

TEST(DetectAuto, FullScanOrder) {
  World w;
  // Only the last two entries may be opened. The others fall to their path or their type: the
  // Bluetooth and debug-console paths are skipped although they are typed as pci, and /dev/ttyX
  // because its type is unknown.
  w.ports = {
      {"/dev/tty.usbserial", PortType::usb, {}},
      {"/dev/cu.Bluetooth-Incoming-Port", PortType::pci, {}},
      {"/dev/rfcomm0", PortType::bluetooth, {}},
      {"/dev/cu.debug-console", PortType::pci, {}},
      {"/dev/ttyX", PortType::unknown, {}},
      {"/dev/ttyS0", PortType::pci, {}},
      usb_port("/dev/ttyUSB0", 0x1234, "SEIKO EPSON Corp.", "TM-T20 FP700"),
  };
  // Only the USB port answers, as an ESC/POS printer at 115200 even.
  w.device = [&](const TransportArgs& a) {
    // The parity alone is checked, so the first even setting of the sweep, at 115200, is the one
    // that hits.
    return a.device == "/dev/ttyUSB0" && a.parity == "even" ? w.escpos(0x12) : w.silent();
  };
  auto r = fiscal_auto_detect({}, w.env());
  // ESC/POS gives neither vendor nor model, so both come from the port's USB texts: "SEIKO EPSON
  // Corp." yields "epson" and "TM-T20 FP700" yields "FP-700".
  EXPECT_EQ(json_of(r),
            R"({"vendor":"epson","model":"FP-700","protocol":"escpos","transport":"serial","host":null,"port":null,)"
            R"("device":"/dev/ttyUSB0","baud":115200,"parity":"even"})");
  // Cuts the path out of each log line, from "/dev/" to the next space, so "fp serial /dev/ttyS0
  // 115200 none" leaves "/dev/ttyS0". The set then shows which ports were touched at all.
  std::set<std::string> devices;
  for (const auto& o : w.opened)
    devices.insert(o.substr(o.find("/dev/"), o.find(' ', o.find("/dev/")) - o.find("/dev/")));
  EXPECT_EQ(devices, (std::set<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));
  // The six are four opens at 115200 without parity, then the FP probe and the hit at even.
  EXPECT_EQ(w.opened.size(), 40u + 6u);  // all of ttyS0, then ttyUSB0 up to the hit

  // A Star port keeps its vendor whatever its texts say; then installed
  // printers, then USB printers.
  w.ports = {usb_port("/dev/ttyACM0", 0x0519, "EPSON")};
  w.device = [&](const TransportArgs& a) { return a.transport == "serial" ? w.escpos(0x12) : nullptr; };
  EXPECT_EQ(fiscal_auto_detect({}, w.env()).value()->vendor, "star");

  // The serial port is silent now, and so is every stream but the one to the second USB printer.
  w.device = [&](const TransportArgs& a) { return a.device == "0fe6:811e" ? w.escpos(0x12) : w.silent(); };
  w.printers = {{"POS", "", "", true, false}};
  w.usb = {{"0416:5011", 0x0416, 0x5011, "A"}, {"0fe6:811e", 0x0FE6, 0x811E, "B"}};
  // The queue wins although its stream would stay silent, so an installed printer need not answer
  // to be chosen.
  EXPECT_EQ(fiscal_auto_detect({}, w.env()).value()->device, "POS");
  w.printers.clear();
  // With the queue gone the USB list is walked: the first printer stays silent and the second
  // answers.
  EXPECT_EQ(fiscal_auto_detect({}, w.env()).value()->device, "0fe6:811e");

  // A failed listing ends the scan with its error, even though a USB printer that would answer is
  // still set up.
  w.list_error = "Serial ports cannot be listed";
  EXPECT_EQ(json_of(fiscal_auto_detect({.transport = "serial"}, w.env())), "error: Serial ports cannot be listed");
  EXPECT_EQ(fiscal_list_ports(w.env()).error(), "Serial ports cannot be listed");
  EXPECT_EQ(fiscal_diagnose({}, w.env()).error(), "Serial ports cannot be listed");
}

TEST(DetectPorts, VendorAndModelGuess) {
  // A known vendor id outweighs the texts: 0x0519 is "star" even with the maker "EPSON". With the
  // unknown id 0x1234 the maker text is searched in any case. The model comes from the product
  // text, where a hyphen, space, underscore or nothing may stand before the number, but a tab may
  // not: "fp_700mx" gives "FP-700 MX", "fp\t700" nothing.
  const struct {
    std::uint16_t vid;
    std::optional<std::string> maker, product;
    std::optional<std::string> vendor, model;
  } cases[] = {
      {0x04B8, "Anything", std::nullopt, "epson", std::nullopt},
      {0x0519, "EPSON", std::nullopt, "star", std::nullopt},
      {0x0DD3, std::nullopt, "FP-700MX", "datecs", "FP-700 MX"},
      {0x0DD4, std::nullopt, "FP 700 MX", "custom", "FP-700 MX"},
      {0x1504, std::nullopt, "fp_700mx", "bixolon", "FP-700 MX"},
      {0x1234, "Datecs Ltd", "DP-25", "datecs", std::nullopt},
      {0x1234, "bematech / hasar", "FP-700X", "bematech", "FP-700"},
      {0x1234, "Hasar", "ep-2000", "hasar", "EP-2000"},
      {0x1234, "Acme", "FP700 EP50", std::nullopt, "FP-700"},
      {0x1234, std::nullopt, "fp\t700", std::nullopt, std::nullopt},
      {0x1234, "stra\u00dfe epson", "fp-950", "epson", "FP-950"},
      {0x1234, std::nullopt, "EP-700", std::nullopt, "EP-700"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product.value_or("-"));
    const auto [vendor, model] = guess_vendor_model({c.vid, 1, std::nullopt, c.maker, c.product});
    EXPECT_EQ(vendor, c.vendor);
    EXPECT_EQ(model, c.model);
  }
}

TEST(DetectPorts, ListedPortsAndLabels) {
  World w;
  // Two of these must vanish from the list: /dev/TTY.x, which shows that the path filter ignores
  // case, and the Bluetooth port. /dev/ttyX stays, although the scan would not open it. For labels
  // the product text comes first, even when empty as on ttyUSB1, then the maker as on ttyUSB2,
  // then a name known for the vendor id, else null.
  w.ports = {
      usb_port("/dev/ttyUSB0", 0x1A86),           usb_port("/dev/ttyUSB1", 0x0403, "FTDI Ltd", ""),
      usb_port("/dev/ttyUSB2", 0x10C4, "Silabs"), usb_port("/dev/ttyUSB3", 0x067B),
      usb_port("/dev/ttyUSB4", 0x9999),           {"/dev/ttyS0", PortType::pci, {}},
      {"/dev/TTY.x", PortType::pci, {}},          {"/dev/ttyBT", PortType::bluetooth, {}},
      {"/dev/ttyX", PortType::unknown, {}},
  };
  // Keeps keys in the order they were added, so the string comparison below also pins the order of
  // the fields.
  nlohmann::ordered_json got = nlohmann::ordered_json::array();
  const auto ports = fiscal_list_ports(w.env()).value();
  for (const auto& p : ports) got.push_back(to_json(p));
  EXPECT_EQ(got.dump(), R"([{"device":"/dev/ttyUSB0","vendor":null,"model":null,"usb":true,"label":"QinHeng CH340"},)"
                        R"({"device":"/dev/ttyUSB1","vendor":null,"model":null,"usb":true,"label":""},)"
                        R"({"device":"/dev/ttyUSB2","vendor":null,"model":null,"usb":true,"label":"Silabs"},)"
                        R"({"device":"/dev/ttyUSB3","vendor":null,"model":null,"usb":true,"label":"Prolific"},)"
                        R"({"device":"/dev/ttyUSB4","vendor":null,"model":null,"usb":true,"label":null},)"
                        R"({"device":"/dev/ttyS0","vendor":null,"model":null,"usb":false,"label":null},)"
                        R"({"device":"/dev/ttyX","vendor":null,"model":null,"usb":false,"label":null}])");
}

TEST(DetectDiagnose, SixSamplesPerSelectedPort) {
  World w;
  w.ports = {usb_port("/dev/ttyUSB0", 0x0DD3, "Datecs", "FP-700"), {"/dev/tty.hidden", PortType::pci, {}}};
  w.device = [&](const TransportArgs& a) {
    auto s = w.silent();
    // At 19200 any write brings 100 bytes, whatever was asked; the other speeds stay silent.
    if (a.baud == 19200u)
      s->on_write(
          [](ScriptedStream& st, std::span<const std::uint8_t>) { st.bytes(std::vector<std::uint8_t>(100, 0xAB)); });
    return s;
  };
  // A path that is not among the ports gives an empty list, not an error, and nothing is opened
  // for it.
  EXPECT_TRUE(fiscal_diagnose({.device = "/dev/ttyUSB9"}, w.env()).value().empty());
  EXPECT_TRUE(w.opened.empty());

  // Without a named device the list filters apply, so /dev/tty.hidden drops out and one report is
  // left.
  auto all = fiscal_diagnose({}, w.env()).value();
  ASSERT_EQ(all.size(), 1u);
  std::string hex64;  // at most 64 of the 100 bytes
  for (int i = 0; i < 64; ++i) hex64 += "ab";
  const auto j = to_json(all[0]);
  EXPECT_EQ(j["samples"].size(), 6u);
  // The ids are printed in decimal: 0x0DD3 is 3539.
  EXPECT_EQ(
      j.dump().substr(0, j.dump().find("\"samples\"")),
      R"({"device":"/dev/ttyUSB0","vid":3539,"pid":1,"manufacturer":"Datecs","product":"FP-700","serial_number":null,)");
  // Three speeds with two queries each. Silence is recorded as an empty string, so a sample is
  // never left out.
  const std::vector<ProbeSample> want{{9600, "escpos-status", ""},     {9600, "enq", ""},
                                      {19200, "escpos-status", hex64}, {19200, "enq", hex64},
                                      {115200, "escpos-status", ""},   {115200, "enq", ""}};
  EXPECT_EQ(all[0].samples, want);
  EXPECT_EQ(w.opened[0], "serial /dev/ttyUSB0 9600 none");

  // Named exactly, even a path the list filters would hide; nothing answers.
  w.device = nullptr;
  // An open that fails still yields all six samples, each empty, and the USB fields are null
  // because this is not a USB port.
  auto hidden = fiscal_diagnose({.device = "/dev/tty.hidden"}, w.env()).value();
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(
      to_json(hidden[0]).dump(),
      R"({"device":"/dev/tty.hidden","vid":null,"pid":null,"manufacturer":null,"product":null,"serial_number":null,"samples":[)"
      R"({"baud":9600,"query":"escpos-status","response_hex":""},{"baud":9600,"query":"enq","response_hex":""},)"
      R"({"baud":19200,"query":"escpos-status","response_hex":""},{"baud":19200,"query":"enq","response_hex":""},)"
      R"({"baud":115200,"query":"escpos-status","response_hex":""},{"baud":115200,"query":"enq","response_hex":""}]})");
}

TEST(DetectArgs, RecordsReadStrictly) {
  using nlohmann::json;
  // A null counts as absent and the unknown key "x" is ignored.
  auto a = read_auto_detect_args(
      json::parse(R"({"transport":"tcp","host":"h","port":9100,"device":null,"baud":9600,"x":1})"));
  ASSERT_TRUE(a) << marlune::to_wire(a.error());
  EXPECT_EQ(a->transport, "tcp");
  EXPECT_EQ(a->port, 9100);
  EXPECT_EQ(a->device, std::nullopt);
  EXPECT_EQ(a->baud, 9600u);
  // One above 65535, the highest port number. It is refused, not wrapped round to 0.
  EXPECT_FALSE(read_auto_detect_args(json::parse(R"({"port":65536})")));
  EXPECT_FALSE(read_auto_detect_args(json::parse(R"({"host":5})")));
  EXPECT_FALSE(read_auto_detect_args(json::parse(R"([1])")));
  // An empty record is valid and means no particular device.
  EXPECT_EQ(read_diagnose_args(json::parse(R"({})"))->device, std::nullopt);
  EXPECT_EQ(read_diagnose_args(json::parse(R"({"device":"/dev/ttyS0"})"))->device, "/dev/ttyS0");
  EXPECT_FALSE(read_diagnose_args(json::parse(R"({"device":1})")));
}

}  // namespace
