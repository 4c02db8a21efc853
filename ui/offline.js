// Offline page: names the service that is not answering and takes the window back to
// the page that failed when the user asks or when the network comes back. Reads
// nothing but its own address ("server": the service origin, "path": the failed path).
(function () {
  'use strict';

  var DETAIL_KEY = '{host} is not answering. Check your internet connection, then try again.';

  var query = new URLSearchParams(window.location.search);
  var server = query.get('server'); // null when absent
  var path = query.get('path');
  if (path === null || path === '') {
    path = '/';
  }

  // The absolute address to return to, or null when there is none.
  var target = null;

  function translate(key, vars) {
    if (typeof window.karvoT === 'function') {
      return window.karvoT(key, vars);
    }
    // Without the language script: fill the first "{host}" and keep the rest.
    return key.replace('{host}', function () { return vars.host; });
  }

  // Parses the service origin: only an https origin written exactly in its
  // serialised form is accepted. Returns the parsed address or null.
  function parseServer(value) {
    if (typeof value !== 'string' || value === '') {
      return null;
    }
    var parsed;
    try {
      parsed = new URL(value);
    } catch (error) {
      return null;
    }
    if (parsed.protocol !== 'https:' || parsed.origin !== value) {
      return null;
    }
    return parsed;
  }

  // The service origin followed by the failed path, when that stays on the origin.
  function returnAddress(origin, failedPath) {
    if (failedPath.charAt(0) !== '/' || failedPath.charAt(1) === '/' || failedPath.charAt(1) === '\\') {
      return null;
    }
    var address;
    try {
      address = new URL(origin.origin + failedPath);
    } catch (error) {
      return null;
    }
    return address.origin === origin.origin ? address.href : null;
  }

  var origin = parseServer(server);
  if (origin) {
    target = returnAddress(origin, path);
    try {
      // host includes ":" and the port when the port is not the default one.
      var text = translate(DETAIL_KEY, { host: origin.host });
      var detail = document.getElementById('detail');
      // The language script translates keyed markup once the document has been
      // parsed; dropping the key keeps it from writing the generic text over this.
      detail.removeAttribute('data-i18n');
      detail.textContent = text;
    } catch (error) {
      target = null;
    }
  }

  function retry() {
    if (target !== null) {
      window.location.assign(target);
    }
  }

  document.getElementById('retry').addEventListener('click', retry);
  window.addEventListener('online', retry);
})();
