/*
 * Wraps each business handler between reading the host's request and returning to the host. The
 * text path copies in_param into a string, runs the handler and always builds the response itself
 * from the answer string. The message path unpacks in_param into a reader when it holds bytes and
 * leaves the response to the handler. Both set the caller's ids before the handler runs, since
 * code below it reads them as globals.
 */
#include "entry/adapters.h"

#include <rapidxml/rapidxml.hpp>

#include <chrono>
#include <exception>

#include "abi/host_services.h"
#include "entry/module_state.h"
#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "infra/xml_doc.h"

namespace {

// The steady clock keeps elapsed times from going negative when the system time is changed.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The answer of a text function whose handler threw: the request fails inside the
// function's answer root, the host lives on. The last-error record is consumed so
// the next request starts clean.
std::string FailedAnswer(const char* name, const char* root, const char* prefix,
                         const std::string& what) {
  KX_ERROR("[%s]%s%s", name, prefix, what.c_str());
  SetLastErrorMsg(-1, prefix + what);
  return std::string("<") + root + ">" + BuildErrorMsg() + "</" + root + ">";
}

}  // namespace

int32_t CallTextFunction(const char* name, const char* answerRoot, IMessageReader* request,
                         IMessageBuilder* response, TextHandler handler) {
  std::string param;
  std::string answer;
  // Cleared first, so a null or empty request does not run under the previous caller's ids.
  corporationId = 0;
  departmentId = 0;
  const int64_t start = NowMs();

  if (request != nullptr && request->IsEmpty() == 0) {
    const char* inParam = request->GetString("in_param");
    param = inParam != nullptr ? inParam : "";
    corporationId = request->GetInt("corporationId");
    departmentId = request->GetInt("departmentId");
    KX_DEBUG("[%s][公司id=%d][部门id=%d]输入参数(in_param): %s", name, corporationId,
             departmentId, LoggedRequest(param).c_str());
    try {
      static_cast<void>(handler(param, answer));  // the outcome is in the answer
    } catch (const rapidxml::parse_error& e) {
      // parse_error derives from std::exception, so it must be caught before the general handler.
      // Each branch replaces whatever the handler had already put in the answer.
      answer = FailedAnswer(name, answerRoot, "传入参数不是合法的XML：", e.what());
    } catch (const NonFiniteFigure& e) {
      answer = FailedAnswer(name, answerRoot, "计算结果不是有限数：", e.figure());
    } catch (const std::exception& e) {
      answer = FailedAnswer(name, answerRoot, "处理请求时发生异常：", e.what());
    } catch (...) {
      answer = FailedAnswer(name, answerRoot, "处理请求时发生异常：", "unknown");
    }
  }

  if (response != nullptr) {
    response->BeginSet();
    // The declared width counts the terminating NUL: a 5-byte answer gives 6. A request that was
    // null or empty still gets the field, with an empty text and width 1.
    response->AddField("out_param", 'S', static_cast<int32_t>(answer.size() + 1), 4);
    response->AddString(answer.c_str());
  }
  KX_DEBUG("[%s]输出参数(out_param): %s", name, answer.c_str());
  KX_DEBUG("[%s]执行时间: %ld", name, static_cast<long>(NowMs() - start));
  return 0;
}

int32_t CallMessageFunction(const char* name, IHostContext* context, IMessageReader* request,
                            IMessageBuilder* response, MessageHandler handler) {
  corporationId = 0;
  departmentId = 0;
  const int64_t start = NowMs();

  if (request != nullptr && request->IsEmpty() == 0) {
    corporationId = request->GetInt("corporationId");
    departmentId = request->GetInt("departmentId");
    // Stays 0 unless GetRaw sets it, which selects the branch that passes the host's own request.
    int32_t length = 0;
    const void* bytes = request->GetRaw("in_param", &length);
    KX_DEBUG("[%s]进入[公司id=%d][部门id=%d][iLen=%d]", name, corporationId, departmentId,
             length);
    try {
      if (bytes != nullptr && length >= 1) {
        IPackService* packer = context != nullptr ? context->GetPackService() : nullptr;
        IMessageReader* packed = packer != nullptr ? packer->NewReader(bytes, length) : nullptr;
        // Releases the unpacked reader even when the handler throws, so a handler must not keep
        // it. Without a context or pack service the reader is null and the handler still runs.
        struct ReaderGuard {
          IMessageReader* reader;
          ~ReaderGuard() {
            if (reader != nullptr) reader->Release();
          }
        } guard{packed};
        static_cast<void>(handler(context, packed, response));  // outcome is in the response
      } else {
        static_cast<void>(handler(context, request, response));
      }
    } catch (const std::exception& e) {
      // Only logged: the response keeps what the handler wrote before throwing.
      KX_SEVERE("[%s]处理请求时发生异常：%s", name, e.what());
    } catch (...) {
      KX_SEVERE("[%s]处理请求时发生异常：unknown", name);
    }
    KX_DEBUG("[%s]功能函数处理完成", name);
  }

  KX_DEBUG("[%s]执行时间: %ld", name, static_cast<long>(NowMs() - start));
  return 0;
}
