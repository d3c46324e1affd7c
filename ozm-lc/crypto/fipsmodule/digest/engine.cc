/*
 * Keeps an RSA and an EC method pointer in a heap record that starts zeroed, so each getter
 * returns null until its setter has run, and a null engine makes setters fail.
 */
#include "ozm_lc/engine.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

Engine *engine_new(void) {
  return static_cast<Engine *>(mem_zalloc(sizeof(Engine)));
}

// Frees the record alone; the methods set on it stay with whoever supplied them.
int engine_free(Engine *engine) {
  mem_free(engine);
  return 1;
}

int engine_set_rsa_method(Engine *engine, const RsaMethod *method) {
  if (engine == nullptr) {
    OZM_PUT_ERROR(ENGINE, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  engine->rsa_method = method;
  return 1;
}

const RsaMethod *engine_get_rsa_method(const Engine *engine) {
  return engine == nullptr ? nullptr : engine->rsa_method;
}

int engine_set_ec_method(Engine *engine, const EcKeyMethod *method) {
  if (engine == nullptr) {
    OZM_PUT_ERROR(ENGINE, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  engine->ec_method = method;
  return 1;
}

const EcKeyMethod *engine_get_ec_method(const Engine *engine) {
  return engine == nullptr ? nullptr : engine->ec_method;
}

void engine_noop(void) {}

}  // namespace ozm_lc
