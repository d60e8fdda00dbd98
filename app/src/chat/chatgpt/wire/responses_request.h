#pragma once
// One streamed call of the Responses API: the JSON body, the request, and
// the reading of the event stream that answers it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chatgpt/wire/chatgpt_http.h"
#include "chat/chatgpt/wire/response_stream.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chatgpt {

struct ResponsesCall {
  std::string model;         // the matched entry's slug
  std::string instructions;  // possibly empty
  Json input = Json::array();  // input items, in order
  std::optional<std::string> effort;  // already checked against the model
  Json tools = Json::array();  // function tool definitions, sent unchanged
};

// The request body: input, instructions, model, store false, stream true;
// reasoning with an effort; with tools also tool_choice "auto",
// parallel_tool_calls false and include ["reasoning.encrypted_content"].
Json responses_request_body(const ResponsesCall& call);

// Posts the call with the access token and reads its event stream to the
// outcome. Failures: "network" when no answer head arrives, "truncated" when
// a 2xx answer is not an event stream or its stream breaks or ends early,
// the mapped failure of any other status, and those of the stream.
std::expected<ResponseOutcome, ApiError> stream_chatgpt_response(ChatgptHttpClient& client,
                                                                 std::string_view access_token,
                                                                 const ResponsesCall& call);

}  // namespace elvast::chatgpt
