// Runs at the end of every page of the release-notes view. When the view's
// reading view is switched on (inject_js_enabled), the page is reduced to its
// text; either way the view is told how the page is shown, so it can take its
// loading curtain away.
(function () {
  if (window.top !== window) return;
  var type = 'nonreadability_output';
  if (typeof inject_js_enabled !== 'undefined' && inject_js_enabled === true &&
      typeof velkoraReadability !== 'undefined') {
    try {
      if (velkoraReadability.reduce(document)) type = 'readability_output';
    } catch (e) {
      type = 'nonreadability_output';
    }
  }
  if (typeof QWebChannel === 'undefined' || typeof qt === 'undefined' || !qt.webChannelTransport) return;
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var handler = channel.objects.readabilitywebview;
    if (handler) handler.postMessage({ type: type, title: document.title });
  });
})();
