#pragma once
// The JSON Schemas of the tools' arguments, in the strict form of function
// calling: every property required, optional ones typed as a pair with
// "null", no other property allowed. They describe the arguments for the
// model; the tools check every argument themselves.
#include <initializer_list>
#include <string_view>

#include "core/json.h"

namespace elvast::capabilities {

// {additionalProperties: false, properties, required (in the order given), type: "object"}.
Json object_schema(Json properties, std::initializer_list<std::string_view> required);

Json memory_schema_schema();
Json memory_search_schema();
Json memory_list_schema();
Json memory_read_schema();
Json memory_create_schema();
Json memory_update_schema();
Json memory_append_schema();
Json memory_link_schema();
Json memory_schema_save_schema();
Json memory_views_schema();
Json memory_views_save_schema();
Json feed_compose_schema();
Json feed_list_schema();
Json feed_dismiss_schema();

}  // namespace elvast::capabilities
