/*
 * Answers questions about a till's link to the authority and changes its coupon settings. Each
 * call goes through with_store, whose outer result carries errors and whose inner optional is
 * empty when the till is not registered. The readers turn that case into an empty list or a
 * default status; only the settings update reports it as an error. A till without a stored
 * configuration counts as not onboarded.
 */
#include "journal/atk_status.hpp"

#include <algorithm>

#include "journal/fiscal_state.hpp"
#include "journal/store.hpp"
#include "base/time_text.hpp"

namespace marlune::journal {

namespace {

using nlohmann::ordered_json;

// Keeps the key in the output with a null value, so readers of the JSON find it whether or not
// there is a value.
template <class T>
ordered_json or_null(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Zero is raised to one and larger requests are cut: with a `most` of 100, limits of 0, 20 and 500
// give 1, 20 and 100.
std::uint32_t clamp_rows(std::uint32_t limit, std::uint32_t most) { return limit == 0 ? 1 : std::min(limit, most); }

}  // namespace

ordered_json AtkStatus::to_json() const {
  ordered_json j = ordered_json::object();
  j["onboarded"] = onboarded;
  if (config) {
    // items() refers to this object instead of copying it, so it needs a name and must outlive the
    // loop. The settings land at the top level beside the other keys, and are absent when there is
    // no configuration.
    const ordered_json settings = atk::coupon::to_json(*config);
    for (const auto& [k, v] : settings.items()) j[k] = v;
  }
  j["sefId"] = or_null(sef_id);
  j["pending"] = pending;
  j["rejected"] = rejected;
  j["lastError"] = or_null(last_error);
  return j;
}

Result<AtkStatus> status_of(const store::FiscalStore& store) {
  auto config = load_config(store);
  if (!config) return std::unexpected(config.error());
  // The default status also leaves the counts at their defaults, even if the store still holds
  // coupons.
  if (!*config) return AtkStatus{};
  auto counts = store.atk_counts();
  if (!counts) return std::unexpected(counts.error());
  auto last_error = store.atk_last_error();
  if (!last_error) return std::unexpected(last_error.error());
  AtkStatus s;
  s.onboarded = true;
  // Must come before the next line, which moves the configuration away.
  s.sef_id = sef_id(**config);
  s.config = std::move(**config);
  s.pending = counts->first;
  s.rejected = counts->second;
  s.last_error = std::move(*last_error);
  return s;
}

Result<atk::SettingsInput> read_settings_input(const nlohmann::json& v) {
  auto f = marlune::base::Fields::of(v, "struct atk::SettingsInput");
  if (!f) return std::unexpected(std::move(f.error()));
  atk::SettingsInput in;
  f->required("location", in.location, marlune::base::read_text);
  f->optional("zeroGroup", in.zero_group, marlune::base::read_text);
  f->optional("unit", in.unit, marlune::base::read_text);
  f->optional("itemType", in.item_type, marlune::base::read_text);
  // Problems with the fields above are reported here, so `in` is not to be used before this call
  // succeeds.
  MARLUNE_TRY(f->finish());
  return in;
}

Result<std::vector<AtkReceipt>> fiscal_atk_coupons(FiscalState& state, std::string_view admin_id, std::uint32_t limit,
                                                   bool open_only) {
  auto r = state.with_store(admin_id, [&](store::FiscalStore& store) -> Result<std::vector<AtkReceipt>> {
    auto config = load_config(store);
    if (!config) return std::unexpected(config.error());
    if (!*config) return std::vector<AtkReceipt>{};
    auto rows = store.atk_list(clamp_rows(limit, kMaxCouponRows), open_only);
    if (!rows) return std::unexpected(rows.error());
    std::vector<AtkReceipt> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
      // One row that cannot be turned into a receipt fails the whole list, so the caller does not
      // get a shortened list without notice.
      auto view = receipt_from(store, **config, row);
      if (!view) return std::unexpected(view.error());
      out.push_back(std::move(*view));
    }
    return out;
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::vector<AtkReceipt>{};
  return std::move(**r);
}

Result<std::vector<coupons::LogRow>> fiscal_atk_log(FiscalState& state, std::string_view admin_id,
                                                    std::uint32_t limit) {
  // The log is answered whether or not the till is onboarded (yet).
  auto r = state.with_store(
      admin_id, [&](store::FiscalStore& store) { return store.atk_log_rows(clamp_rows(limit, kMaxLogRows)); });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::vector<coupons::LogRow>{};
  return std::move(**r);
}

Result<AtkStatus> fiscal_atk_update_settings(FiscalState& state, std::string_view admin_id,
                                             const atk::SettingsInput& input) {
  // Checked before the store is touched, so bad input does not start a write transaction.
  auto settings = atk::validated_settings(input);
  if (!settings) return std::unexpected(settings.error());
  auto r = state.with_store(admin_id, [&](store::FiscalStore& store) -> Result<bool> {
    // The settings and their log row are written together or not at all.
    auto tx = store.begin_write();
    if (!tx) return std::unexpected(tx.error());
    // Read inside the transaction, so the update builds on the configuration as it stands and does
    // not overwrite a change made just before.
    auto config = load_config(store);
    if (!config) return std::unexpected(config.error());
    if (!*config) return std::unexpected(kNotOnboarded);
    // Starts from the stored configuration: environment, identifiers and business name stay, and
    // just the four coupon settings are replaced.
    atk::coupon::Config c = std::move(**config);
    c.location = settings->location;
    c.zero_group = settings->zero_group;
    c.unit = settings->unit;
    c.item_type = settings->item_type;
    MARLUNE_TRY(store.set_meta("atk.config", atk::coupon::config_text(c)));
    const std::string detail = c.location + " " + c.zero_group + " " + c.unit + " " + c.item_type;
    if (auto ok = store.atk_log(marlune::base::utc_now(), "SETTINGS_CHANGED", nullptr, detail); !ok)
      return std::unexpected(ok.error());
    // Each return before this line leaves the transaction uncommitted, including one caused by a
    // failed log row.
    MARLUNE_TRY(tx->commit());
    return true;
  });
  if (!r) return std::unexpected(r.error());
  if (!*r) return std::unexpected(kNotRegistered);
  // Read again from the store after the commit, so the answer shows what was written.
  return state.atk_status(admin_id);
}

}  // namespace marlune::journal

namespace marlune::journal {

Result<AtkStatus> FiscalState::atk_status(std::string_view business_id) {
  auto r = with_store(business_id, [](store::FiscalStore& store) { return status_of(store); });
  if (!r) return std::unexpected(r.error());
  // An unregistered till gets the same answer as one that is registered but not onboarded.
  if (!*r) return AtkStatus{};
  return std::move(**r);
}

}  // namespace marlune::journal
