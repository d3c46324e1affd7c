// The engine record: replacement RSA and EC methods for new keys.
//
//   ozm_lc::Engine *e = ozm_lc::engine_new();
//   ozm_lc::engine_set_rsa_method(e, &my_rsa_method);
//   ... a key made with |e| takes its method from it ...
//   ozm_lc::engine_free(e);
#ifndef OZM_LC_ENGINE_H
#define OZM_LC_ENGINE_H

#include "ozm_lc/base.h"

namespace ozm_lc {

struct RsaMethod;
struct EcKeyMethod;

struct Engine {
  const RsaMethod *rsa_method;
  const EcKeyMethod *ec_method;
};

Engine *engine_new(void) OZM_LC_SYMBOL(engine_new);
int engine_free(Engine *engine) OZM_LC_SYMBOL(engine_free);
// 0 (library 22 reason 67) for a null engine.
int engine_set_rsa_method(Engine *engine, const RsaMethod *method)
    OZM_LC_SYMBOL(engine_set_rsa_method);
const RsaMethod *engine_get_rsa_method(const Engine *engine) OZM_LC_SYMBOL(engine_get_rsa_method);
int engine_set_ec_method(Engine *engine, const EcKeyMethod *method)
    OZM_LC_SYMBOL(engine_set_ec_method);
const EcKeyMethod *engine_get_ec_method(const Engine *engine) OZM_LC_SYMBOL(engine_get_ec_method);
void engine_noop(void) OZM_LC_SYMBOL(engine_noop);

}  // namespace ozm_lc

#endif  // OZM_LC_ENGINE_H
