/*
 * Routes each whole HTTP request. RequestLane tells the server which lane a request runs on.
 * SetActive creates the server once, with DoCommandGet as its handler, and starts or stops it.
 * DoCommandGet passes non-SOAP paths to on_command_get_, and gives SOAP paths to a module made by
 * module_class_, logging anything either step throws.
 */
#include "front/http_bridge.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "front/mail_bound.h"
#include "service/helpers.h"
#include "webservice/helpers_xml.h"

namespace parlevo {
namespace {

constexpr std::string_view kTrace = "[IdHTTPWebBrokerBridge][DoCommandGet] ";

// The name may sit anywhere in the path and in any letter case, so
// "/x/WSDL/IZyntConferenceService" counts too.
bool IsSoapDocument(const std::string& document) {
  const std::string lower = ApplyCaseMode(document, kCaseLower);
  return lower.find("wsdl/izyntconferenceservice") != std::string::npos ||
         lower.find("soap/izyntconferenceservice") != std::string::npos;
}

// Far above any call of the lookup lane's methods.
constexpr size_t kLookupBodyBytes = 64 * 1024;

// Only the text side is folded, and only A-Z, so lower_word must already be lowercase.
bool ContainsIgnoreCaseAscii(std::string_view text, std::string_view lower_word) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(text.begin(), text.end(), lower_word.begin(), lower_word.end(),
                     [&](char a, char b) { return lower(a) == b; }) != text.end();
}

}  // namespace

// Only a POST to the SOAP path whose body is at most 64 KiB, holds no NUL and never names
// dokonferenzaction takes the lookup lane; a larger body goes to the general lane even without
// that name.
THttpLane RequestLane(const THttpRequest& request) {
  const std::string_view body = request.body;
  const bool call = request.method == "POST" &&
                    ContainsIgnoreCaseAscii(request.path, "soap/izyntconferenceservice");
  // Element names cannot be written with character references, so an envelope in an ASCII
  // encoding that calls DoKonferenzAction holds its name as such; UTF-16 and UTF-32 hold NULs.
  if (call && body.size() <= kLookupBodyBytes &&
      std::memchr(body.data(), '\0', body.size()) == nullptr &&
      !ContainsIgnoreCaseAscii(body, "dokonferenzaction")) {
    return THttpLane::kLookup;
  }
  return THttpLane::kGeneral;
}

TIdHTTPWebBrokerBridge::TIdHTTPWebBrokerBridge() = default;

TIdHTTPWebBrokerBridge::~TIdHTTPWebBrokerBridge() = default;

void TIdHTTPWebBrokerBridge::SetActive(bool active) {
  // Asking for the current state does nothing, so the server is neither rebuilt nor bound twice.
  if (active == Active()) return;
  if (!active) {
    server_->Stop();
    bound_port_ = 0;
    return;
  }
  // Made on first activation only, so a later limits_ change is not seen; Stop keeps the object
  // for the next Listen.
  if (!server_) {
    server_ = std::make_unique<THttpServer>(
        limits_,
        [this](const THttpRequest& request, THttpResponse& response) {
          DoCommandGet(request, response);
        },
        RequestLane);
  }
  // With default_port_ 0 this holds the port the system chose.
  bound_port_ = server_->Listen(bind_address_, default_port_);
}

void TIdHTTPWebBrokerBridge::DoCommandGet(const THttpRequest& request, THttpResponse& response) {
  // On whichever thread runs it: an I/O thread for the lookup lane, a worker for the general one.
  const TDebugLogRequestScope debug_log_share;
  WriteDebugLog(std::string(kTrace) + "Document requested: " + EscapeControlBytes(request.path));
  if (!IsSoapDocument(request.path)) {
    WriteDebugLog(std::string(kTrace) + "This is a HTTP-Request");
    if (on_command_get_) on_command_get_(request, response);
    return;
  }

  WriteDebugLog(std::string(kTrace) + "This is a SOAP-Request");
  std::unique_ptr<TWebModule> module;
  try {
    if (module_class_) module = module_class_();
  } catch (const std::exception& e) {
    WriteDebugLog(std::string(kTrace) + "SOAP Exception: " + e.what());
  } catch (...) {
    WriteDebugLog(std::string(kTrace) + "SOAP Exception: unknown exception");
  }
  // Without a module the response stays untouched, which the server sends as 200 without content.
  if (!module) return;
  const TRequestPartyScope party(request.party);
  // Caught here, so a failing module is logged instead of reaching the server, which would answer
  // 500.
  try {
    module->HandleRequest(request, response);
  } catch (const std::exception& e) {
    WriteDebugLog(std::string(kTrace) + "SOAP Exception: " + e.what());
  } catch (...) {
    WriteDebugLog(std::string(kTrace) + "SOAP Exception: unknown exception");
  }
}

}  // namespace parlevo
