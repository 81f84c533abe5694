/*
 * Loads a request text into a request document, prepares a response document holding only a
 * RESPONSE element, runs the action handler on both and returns the result string the handler
 * leaves. A caller that passes a response document keeps the answer; otherwise a local one is used
 * and dropped.
 */
#include "webservice/action_request.h"

#include "service/helpers.h"
#include "webservice/helpers_conf_ex.h"

namespace parlevo {

void PrepareActionDocuments(std::string_view request_text, bool declared,
                            pugi::xml_document& request, pugi::xml_document& response) {
  LoadRequestDocument(request, request_text);
  response.reset();
  if (declared) {
    pugi::xml_node decl = response.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
  }
  response.append_child("RESPONSE");
}

std::string RunActionRequest(const TActionHandler& handler, std::string_view request_text,
                             pugi::xml_document* response) {
  // The series thread's own requests get a share each; inside an HTTP request, its share holds.
  const TDebugLogRequestScope debug_log_share;
  pugi::xml_document request;
  pugi::xml_document own_response;
  pugi::xml_document& answer = response != nullptr ? *response : own_response;
  PrepareActionDocuments(request_text, false, request, answer);
  // Stays "error" unless the handler overwrites it.
  std::string result = "error";
  handler(request, answer, result);
  return result;
}

}  // namespace parlevo
