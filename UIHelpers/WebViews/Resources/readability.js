// The reading view: reduces a page to the block that holds most of its running
// text, with the page's title above it. Defines velkoraReadability.reduce(document),
// which answers whether the page was reduced; inject.js decides whether it runs.
var velkoraReadability = (function () {
  var dropped = 'script, style, noscript, iframe, frame, object, embed, form, input, button, select, textarea, ' +
                'nav, aside, footer, header, [role=navigation], [role=banner], [role=contentinfo], [aria-hidden=true]';
  var minimumText = 200;

  function textLength(element) {
    var total = 0;
    var blocks = element.querySelectorAll('p, li, pre, blockquote, dd, td, h1, h2, h3, h4');
    for (var i = 0; i < blocks.length; i++) total += (blocks[i].textContent || '').trim().length;
    return total;
  }

  function candidate(doc) {
    var best = null, bestScore = 0;
    var elements = doc.body ? doc.body.querySelectorAll('article, main, [role=main], section, div') : [];
    for (var i = 0; i < elements.length; i++) {
      var element = elements[i];
      if (element.closest('nav, aside, footer, header')) continue;
      var score = textLength(element);
      // An element that is mostly links is a menu, not text.
      var links = 0, anchors = element.querySelectorAll('a');
      for (var j = 0; j < anchors.length; j++) links += (anchors[j].textContent || '').length;
      var all = (element.textContent || '').length || 1;
      score *= 1 - Math.min(0.9, links / all);
      // Of equal text, the innermost element wins (fewer surroundings).
      if (score > bestScore || (score === bestScore && best && best.contains(element))) {
        best = element;
        bestScore = score;
      }
    }
    return bestScore >= minimumText ? best : null;
  }

  function reduce(doc) {
    var chosen = candidate(doc);
    if (!chosen) return false;
    var copy = chosen.cloneNode(true);
    var unwanted = copy.querySelectorAll(dropped);
    for (var i = 0; i < unwanted.length; i++) unwanted[i].remove();
    var page = doc.createElement('div');
    page.id = 'velkora-reading-view';
    if (doc.title) {
      var heading = doc.createElement('h1');
      heading.textContent = doc.title;
      page.appendChild(heading);
    }
    page.appendChild(copy);
    var style = doc.createElement('style');
    style.textContent = '#velkora-reading-view { max-width: 42em; margin: 1em auto; padding: 0 1em; ' +
      'font: 15px/1.5 sans-serif; overflow-wrap: break-word; } #velkora-reading-view img { max-width: 100%; height: auto; } ' +
      '@media (prefers-color-scheme: dark) { body { color: #dedede; background: #242527; } }';
    while (doc.body.firstChild) doc.body.removeChild(doc.body.firstChild);
    doc.head.appendChild(style);
    doc.body.appendChild(page);
    return true;
  }

  return { candidate: candidate, reduce: reduce };
})();
