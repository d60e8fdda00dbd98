/*
 * Turns Canvas requests into write transactions on the Memory store. A change filters the body's
 * key names before the transaction starts, then opens the document, checks the client's revision,
 * builds the complete next card list and hands it to set_canvas_cards, which judges the values,
 * stores the list and returns the view. Opening a Canvas by id or by anchor skips the revision
 * check and goes straight to canvas_document_view.
 */
#include "agents/canvas_edits/canvas_edits.h"

#include <array>

#include "agents/canvas/canvas_cards.h"
#include "agents/canvas/canvas_store.h"
#include "agents/canvas_edits/canvas_view.h"
#include "agents/canvas_edits/card_list.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::agents {

namespace {

// Looks at key names only, so an empty object passes and values go unchecked here. An array, a
// string or null fails because it is not an object.
template <std::size_t N>
bool keys_among(const Json& body, const std::array<std::string_view, N>& allowed) {
  if (!body.is_object()) return false;
  for (const auto& item : body.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) return false;
  }
  return true;
}

// Opens the Canvas inside the transaction and checks the client's revision.
std::expected<Json, ApiError> open_for_change(const AgentsStore& store, DbConnection& connection,
                                              std::string_view canvas_id, const Revision& revision) {
  Json document = TRY(open_canvas(store, connection, canvas_id));
  TRY(check_item_revision(document, revision));
  return document;
}

}  // namespace

// Gives the view of one Canvas without comparing revisions.
std::expected<Json, ApiError> read_canvas(const AgentsStore& store, std::string_view canvas_id) {
  // A writing transaction: opening "home" may create the home Canvas.
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json document = TRY(open_canvas(store, c, canvas_id));
    return canvas_document_view(store, c, document);
  });
}

std::expected<Json, ApiError> open_anchor_canvas(const AgentsStore& store, std::string_view kind,
                                                 std::string_view anchor_id) {
  // get_or_create_canvas may insert the Canvas, so this too needs a writing transaction.
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json document = TRY(get_or_create_canvas(store, c, kind, anchor_id));
    return canvas_document_view(store, c, document);
  });
}

std::expected<Json, ApiError> add_canvas_card(const AgentsStore& store, std::string_view canvas_id, const Json& body,
                                              const Revision& revision) {
  constexpr std::array<std::string_view, 8> kKeys = {"recordId", "setting", "value", "mode",
                                                     "selected", "order",   "x",     "y"};
  if (!keys_among(body, kKeys)) return std::unexpected(api_error(400, "Add a record or setting and its place."));
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json document = TRY(open_for_change(store, c, canvas_id, revision));
    // Stored record cards carry sourceRevision and by, which set_canvas_cards refuses as request
    // keys. They come off here and are restored there from the stored document.
    Json cards = strip_card_provenance(document.value("cards", Json::array()));
    if (body.contains("setting")) {
      for (Json& card : cards) {
        if (card.value("setting", Json(nullptr)) != body["setting"]) continue;
        // The body is laid over the existing card, so the card keeps its id and each field the
        // body leaves out. A new value sent without x and y changes a card at x 40 without moving
        // it.
        for (const auto& [key, value] : body.items()) card[key] = value;
        return set_canvas_cards(store, c, document, cards);
      }
    }
    Json card = body;
    // The id is made here and is not among the accepted keys, so a client cannot choose it.
    card["id"] = new_uuid_string();
    const auto [x, y] = next_card_position(cards);
    // Each coordinate is filled on its own: a body with only x keeps that x and takes y from the
    // computed position.
    if (!card.contains("x")) card["x"] = x;
    if (!card.contains("y")) card["y"] = y;
    cards.push_back(std::move(card));
    return set_canvas_cards(store, c, document, cards);
  });
}

std::expected<Json, ApiError> change_canvas_card(const AgentsStore& store, std::string_view canvas_id,
                                                 std::string_view card_id, const std::optional<Json>& body,
                                                 const Revision& revision) {
  // recordId and setting are left out, so a change cannot point a card at another source.
  constexpr std::array<std::string_view, 6> kKeys = {"x", "y", "mode", "value", "order", "selected"};
  // No body at all means removal and skips this check. An empty object is a change of nothing, yet
  // it still stores the Canvas again.
  if (body && !keys_among(*body, kKeys)) {
    return std::unexpected(api_error(400, "Change a card's position, setting or source selection."));
  }
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json document = TRY(open_for_change(store, c, canvas_id, revision));
    Json cards = strip_card_provenance(document.value("cards", Json::array()));
    auto found = std::find_if(cards.begin(), cards.end(), [&](const Json& card) {
      // value() returns a temporary, and binding it to a const reference keeps it alive for the
      // comparison below.
      const Json& id = card.value("id", Json(nullptr));
      return id.is_string() && id.get_ref<const std::string&>() == card_id;
    });
    if (found == cards.end()) return std::unexpected(api_error(404, "Card not found on this Canvas."));
    if (body) {
      for (const auto& [key, value] : body->items()) (*found)[key] = value;
    } else {
      cards.erase(found);
    }
    return set_canvas_cards(store, c, document, cards);
  });
}

std::expected<Json, ApiError> replace_canvas_cards(const AgentsStore& store, std::string_view canvas_id,
                                                   const Json& body, const Revision& revision) {
  if (!keys_among(body, std::array<std::string_view, 1>{"cards"})) {
    return std::unexpected(api_error(400, "Provide Canvas cards."));
  }
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    const Json document = TRY(open_for_change(store, c, canvas_id, revision));
    // A missing "cards" becomes null, which set_canvas_cards refuses with a 400, so it cannot
    // empty the board. An empty array is a valid list and does empty it.
    return set_canvas_cards(store, c, document, body.value("cards", Json(nullptr)));
  });
}

}  // namespace elvast::agents
