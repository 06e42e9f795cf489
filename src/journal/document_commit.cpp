#include "journal/document_commit.hpp"

#include "journal/payload_fields.hpp"

namespace marlune::journal {

Result<std::optional<ReplayedEntry>> replay(const store::FiscalStore& store, std::string_view client_ref,
                                            std::string_view kind) {
  auto seq = store.seq_for_client_ref(client_ref);
  if (!seq) return std::unexpected(seq.error());
  if (!*seq) return std::optional<ReplayedEntry>{};
  auto row = store.entry(**seq);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("committed entry missing"));
  auto parsed = lenient::parse((*row)->payload);
  if (!parsed) return std::unexpected(parsed.error());
  // A reference that names another kind of document must not come back
  // rebuilt from the wrong kind of payload.
  const nlohmann::json* k = lenient::field(*parsed, "k");
  if (!k || *k != kind)
    return std::unexpected(Error{Code::Validation, "client reference already used by another document"});
  return std::optional<ReplayedEntry>{ReplayedEntry{std::move(**row), std::move(*parsed)}};
}

}  // namespace marlune::journal
