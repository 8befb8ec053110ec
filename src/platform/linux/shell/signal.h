// Typed signal connections: the handler takes the signal's own parameters and,
// last, the user data as the type it really is, so no handler casts a gpointer.
// The one cast to GCallback lives here, behind a check of the data's type.
#pragma once

#include <glib-object.h>

#include <tuple>
#include <type_traits>

namespace vorn {

namespace signal_detail {

template <class F>
struct LastParameter;
template <class R, class... A>
struct LastParameter<R (*)(A...)> {
  static_assert(sizeof...(A) > 0, "a signal handler takes at least its instance");
  using type = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
};

template <class Handler, class Data>
gulong connect(gpointer instance, const char* signal, Handler handler, Data* data) {
  using Fn = decltype(+handler);  // a plain function or a lambda without captures
  static_assert(std::is_same_v<typename LastParameter<Fn>::type, Data*>,
                "the handler's last parameter must be the user data's type");
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(+handler), data,
                               nullptr, static_cast<GConnectFlags>(0));
}

}  // namespace signal_detail

// Connects handler(instance, signal parameters..., Data* data).
template <class Handler, class Data>
gulong connectSignal(gpointer instance, const char* signal, Handler handler, Data* data) {
  return signal_detail::connect(instance, signal, handler, data);
}

// Connects a handler that needs no data; its last parameter is an unused void*.
template <class Handler>
gulong connectSignal(gpointer instance, const char* signal, Handler handler) {
  return signal_detail::connect(instance, signal, handler, static_cast<void*>(nullptr));
}

}  // namespace vorn
