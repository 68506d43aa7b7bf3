
(function inject() {
  'use strict';

  // Evaluated after every load; a second evaluation in the same document ends here.
  if (window.__v5_injected) return;
  // A document that is still being built (a new navigation under way when this is evaluated)
  // has no body yet: the chrome goes in once it has one.
  if (!document.body) {
    document.addEventListener('DOMContentLoaded', inject, { once: true });
    return;
  }
  window.__v5_injected = true;

  // Every colour is a name of the launcher's palette after an at sign, as in its native
  // windows' style sheets; the launcher writes the colours in before a page gets the script.
  var URL = __V5_URL__;

  // ---- layout, z-order and timing -----------------------------------------------------------
  var BAR_H = 36;                // navigation bar height
  var SITE_CONTENT_TOP = 52;     // the site's own header above its side panel and content area
  var SITE_WRAP_TOP = 60;        // the same for its page wrapper
  var BAR_SIDE_PAD = 8;          // padding given to the site's top bar, left and right
  var PANEL_W = 300;             // downloads panel width
  var PANEL_HEAD_H = 44;         // downloads panel header height
  var BADGE_SIZE = 14;           // downloads badge diameter
  var BADGE_OFFSET = -4;         // badge overhang past the button's top right corner

  var Z_BOOT_SHIELD = 2147483647; // the largest z-index: the boot shield lies above the bar
  var Z_NAV_SHIELD = 2147483646;
  var Z_BAR = 2147483645;
  var Z_BADGE = 2147483647;
  var Z_PANEL = 2147483640;

  var BOOT_HOLD_MS = 3000;       // the logo stays this long before it fades
  var BOOT_FADE_MS = 4000;       // then fades over this long and goes
  var NAV_FADE_MS = 130;         // the navigation shield goes this long after its fade starts,
                                 // just past its 0.12 s opacity transition
  var BRIDGE_RETRY_MS = 300;     // how often the folder listing looks for the bridge
  var SCROLL_EASE = 0.12;        // share of the remaining distance covered per frame
  var SCROLL_SNAP_PX = 0.5;      // closer than this, the scroller lands on its target
  var PARALLAX_PX = 120;         // background travel over the whole scroll range
  var BASE64_CHUNK = 0x8000;     // bytes per fromCharCode call when encoding a download

  var FOLDER_SVG = '<svg aria-hidden="true" focusable="false" width="13" height="11" viewBox="0 0 13 11" ' +
                   'style="vertical-align:-1px"><path fill="currentColor" d="M0 1.5C0 .7.7 0 1.5 0h3.3l1.4 ' +
                   '1.5h5.3c.8 0 1.5.7 1.5 1.5v6.5c0 .8-.7 1.5-1.5 1.5h-10C.7 11 0 10.3 0 9.5z"/></svg>';

  // ---- small helpers ------------------------------------------------------------------------
  function byId(id) { return document.getElementById(id); }
  function host() { return window.__v5_host || null; }
  function px(n) { return n + 'px'; }
  function el(tag, css) {
    var node = document.createElement(tag);
    if (css) node.style.cssText = css;
    return node;
  }
  function important(node, props) {
    for (var k in props) node.style.setProperty(k, props[k], 'important');
  }
  function hover(node, over, out) {
    node.addEventListener('mouseenter', function () { over(node.style); });
    node.addEventListener('mouseleave', function () { out(node.style); });
  }
  function attr(node, name, value) {
    if (value === null) node.removeAttribute(name);
    else node.setAttribute(name, value);
  }
  function remove(node) {
    if (node.parentNode) node.parentNode.removeChild(node);
  }
  function appendToHead(node) {
    (document.head || document.documentElement).appendChild(node);
  }

  // ---- markers ------------------------------------------------------------------------------
  function setMarkers() {
    window.__v5 = true;
    document.cookie = 'v5launcher=1; path=/; SameSite=Strict';
  }

  // ---- shield: covers the page while it settles, with the logo on the first page ------------
  function bootLogo() {
    var logo = el('div', 'font-family:Oswald,sans-serif;font-size:64px;font-weight:700;' +
                         'letter-spacing:4px;text-transform:uppercase;color:@WHITE');
    var word = el('span', 'color:@WHITE');
    word.textContent = 'VORLAN';
    var five = el('span', 'color:@YELLOW');
    five.textContent = '5';
    logo.appendChild(word);
    logo.appendChild(five);
    return logo;
  }

  function installShield() {
    var booted = false;
    try { booted = window.sessionStorage.getItem('v5_booted') !== null; } catch (e) { booted = false; }
    var shield = el('div');
    shield.id = 'v5-shield';
    if (!booted) {
      important(shield, {
        'position': 'fixed', 'top': '0', 'left': '0',
        'width': px(window.innerWidth), 'height': px(window.innerHeight),
        'background': '@BLACK', 'z-index': String(Z_BOOT_SHIELD), 'pointer-events': 'none',
        'display': 'flex', 'align-items': 'center', 'justify-content': 'center',
        'opacity': '1', 'box-sizing': 'border-box'
      });
      window.addEventListener('resize', function () {
        important(shield, { 'width': px(window.innerWidth), 'height': px(window.innerHeight) });
      });
      shield.appendChild(bootLogo());
      try { window.sessionStorage.setItem('v5_booted', '1'); } catch (e) { /* no session storage */ }
    } else {
      shield.style.cssText = 'position:fixed;inset:0;background:@BLACK;z-index:' + Z_NAV_SHIELD + ';' +
                             'pointer-events:none;transition:opacity 0.12s ease';
    }
    document.body.appendChild(shield);
    return { node: shield, boot: !booted };
  }

  function fadeShield(shield) {
    var node = shield.node;
    if (shield.boot) {
      setTimeout(function () {
        important(node, { 'transition': 'opacity ' + BOOT_FADE_MS / 1000 + 's ease', 'opacity': '0' });
        setTimeout(function () { remove(node); }, BOOT_FADE_MS);
      }, BOOT_HOLD_MS);
    } else {
      // Two frames, so that the page under it has been painted once.
      window.requestAnimationFrame(function () {
        window.requestAnimationFrame(function () {
          node.style.opacity = '0';
          setTimeout(function () { remove(node); }, NAV_FADE_MS);
        });
      });
    }
  }

  function reveal() {
    document.documentElement.style.visibility = 'visible';
  }

  // ---- styles: promo blocks hidden early, the content area's scrollbar -----------------------
  function installStyles() {
    var promoStyle = el('style');
    promoStyle.textContent = '.engine-promo{display:none!important}';
    appendToHead(promoStyle);

    var scrollStyle = el('style');
    scrollStyle.textContent =
      '#main-content::-webkit-scrollbar{width:12px!important;background:transparent!important}' +
      '#main-content::-webkit-scrollbar-track{background:transparent!important}' +
      '#main-content::-webkit-scrollbar-thumb{background:@SCROLL_THUMB!important;' +
        'border-radius:6px!important;border:3px solid transparent!important;' +
        'background-clip:padding-box!important;min-height:0!important}' +
      '#main-content::-webkit-scrollbar-thumb:hover{background:@SCROLL_THUMB_HOVER!important;' +
        'border:3px solid transparent!important;background-clip:padding-box!important}' +
      '#main-content::-webkit-scrollbar-button{display:none!important}';
    appendToHead(scrollStyle);
  }

  // ---- downloads: the list, its globals and the folder listing -------------------------------
  var panelOpen = false;

  function sizeText(bytes) {
    if (!(bytes > 0)) return '';
    if (bytes > 1048576) return (bytes / 1048576).toFixed(1) + ' MB';
    return Math.round(bytes / 1024) + ' KB';
  }

  function listed(path) {
    return window.__v5_downloads.some(function (d) { return d.path === path; });
  }

  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += BASE64_CHUNK)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + BASE64_CHUNK));
    return btoa(text);
  }

  // Only a whole-number position inside the list names an entry: keys such as 'length'
  // or '__proto__' would otherwise reach a value that is no entry.
  function position(idx, list) {
    var n = typeof idx === 'number' ? idx
          : (typeof idx === 'string' && /^(0|[1-9][0-9]*)$/.test(idx)) ? Number(idx) : NaN;
    return Number.isInteger(n) && n >= 0 && n < list.length ? n : -1;
  }

  function trackDownload(name, bytes, filepath) {
    var path = filepath == null ? '' : String(filepath);
    if (listed(path)) return;
    window.__v5_downloads.unshift({
      name: name == null ? '' : String(name),
      size: Number(bytes) || 0,
      path: path,
      time: new Date().toLocaleTimeString()
    });
    updateBadge();
    if (panelOpen) render();
  }

  function download(blobUrl, filename) {
    var h = host();
    if (!h) {
      // No bridge: the browser's own download takes over.
      var link = el('a');
      link.href = blobUrl;
      link.download = filename;
      link.style.display = 'none';
      document.body.appendChild(link);
      link.click();
      remove(link);
      return Promise.resolve();
    }
    return fetch(blobUrl).then(function (response) {
      if (!response.ok) throw new Error('fetch failed: ' + response.status);
      return response.arrayBuffer();
    }).then(function (buffer) {
      var bytes = new Uint8Array(buffer);
      return h.save_download(filename, toBase64(bytes)).then(function (path) {
        if (window.__v5_track_download) window.__v5_track_download(filename, bytes.length, path);
      });
    }).catch(function () { /* a failed download lists nothing */ });
  }

  function deleteDownload(idx) {
    var list = window.__v5_downloads;
    var at = position(idx, list);
    if (at < 0) return;
    var entry = list[at];
    if (!entry) return;
    var h = host();
    if (h && entry.path) {
      h.delete_download(entry.path).then(function (result) {
        console.log('[DL] delete result:', result);
      }, function () { /* the entry leaves the list all the same */ });
    }
    list.splice(at, 1);
    updateBadge();
    render();
  }

  function loadExisting() {
    var h = host();
    if (!h) { setTimeout(loadExisting, BRIDGE_RETRY_MS); return; }
    h.get_existing_downloads().then(function (items) {
      if (!items || !items.length) return;
      var list = window.__v5_downloads;
      items.forEach(function (it) {
        if (!it || listed(it.path)) return;
        list.push({ name: it.name, size: it.size, path: it.path, time: '' });
      });
      if (list.length) updateBadge();
      if (panelOpen) render();
    }, function () { /* a failed listing is ignored */ });
  }

  function installDownloads() {
    if (!Array.isArray(window.__v5_downloads)) window.__v5_downloads = [];
    window.__v5_track_download = trackDownload;
    window.__v5_download = download;
    window._v5DeleteDownload = deleteDownload;
    loadExisting();
  }

  // ---- badge: the count on the downloads button ---------------------------------------------
  function makeBadge() {
    var badge = el('span', 'position:absolute;top:' + px(BADGE_OFFSET) + ';right:' + px(BADGE_OFFSET) + ';' +
                           'width:' + px(BADGE_SIZE) + ';height:' + px(BADGE_SIZE) + ';' +
                           'border-radius:' + px(BADGE_SIZE / 2) + ';background:@YELLOW;color:@BLACK;font-size:9px;' +
                           'font-weight:bold;align-items:center;justify-content:center;' +
                           'display:none;pointer-events:none;z-index:' + Z_BADGE);
    badge.id = 'v5-dl-badge';
    badge.textContent = '0';
    return badge;
  }

  function updateBadge() {
    var badge = byId('v5-dl-badge');
    if (!badge) return;
    var n = window.__v5_downloads.length;
    badge.textContent = String(n);
    badge.style.display = n > 0 ? 'flex' : 'none';
    // The badge is drawn inside the button, whose label a screen reader reads instead.
    var button = badge.parentNode;
    if (button && button.setAttribute) button.setAttribute('aria-label', n > 0 ? 'Downloads, ' + n : 'Downloads');
  }

  // ---- panel: the list of downloads sliding in below the bar ---------------------------------
  function emptyLine() {
    var empty = el('div', 'color:@TEXT_DARK;font-size:13px;padding:20px;text-align:center');
    empty.textContent = 'No downloads yet';
    return empty;
  }

  // Names and paths come from pages and files: they only ever enter the page as text.
  function downloadRow(d, idx) {
    var row = el('div', 'display:flex;align-items:center;gap:8px;padding:10px 16px;' +
                        'border-bottom:1px solid @SURFACE');
    row.className = 'v5-dl-row';
    var col = el('div', 'flex:1;min-width:0;display:flex;flex-direction:column;gap:2px');
    var name = el('div', 'color:@TEXT_BRIGHT;font-size:12px;white-space:nowrap;overflow:hidden;' +
                         'text-overflow:ellipsis');
    name.className = 'v5-dl-name';
    name.textContent = String(d.name);
    name.title = String(d.name);
    col.appendChild(name);
    if (d.time) {
      var meta = el('div', 'color:@TEXT_DARK;font-size:10px');
      meta.className = 'v5-dl-meta';
      var size = sizeText(d.size);
      meta.textContent = d.time + (size ? '  \u00b7  ' + size : '');
      col.appendChild(meta);
    }
    var del = el('button', 'background:transparent;border:1px solid @EDGE;color:@TEXT_FAINT;' +
                           'font-size:10px;cursor:pointer;padding:4px 8px;flex-shrink:0;' +
                           'transition:all 0.2s;font-family:Oswald,sans-serif;letter-spacing:0.5px');
    del.className = 'v5-dl-delete';
    del.textContent = 'Delete';
    del.setAttribute('aria-label', 'Delete ' + String(d.name));
    hover(del, function (s) { s.borderColor = '@RED'; s.color = '@RED'; },
               function (s) { s.borderColor = '@EDGE'; s.color = '@TEXT_FAINT'; });
    del.addEventListener('click', function () { window._v5DeleteDownload(idx); });
    row.appendChild(col);
    row.appendChild(del);
    return row;
  }

  function render() {
    var box = byId('v5-dl-list');
    if (!box) return;
    while (box.firstChild) box.removeChild(box.firstChild);
    var list = window.__v5_downloads;
    if (!list.length) {
      box.appendChild(emptyLine());
      return;
    }
    list.forEach(function (d, idx) { box.appendChild(downloadRow(d, idx)); });
    setPanelReachable();
  }

  // Out of view while closed, so out of Tab's way and a screen reader's too: the panel
  // is only moved aside, never hidden, for its slide.
  function setPanelReachable() {
    var panel = byId('v5-dl-panel'), toggle = byId('v5-dl-toggle');
    if (!panel) return;
    attr(panel, 'aria-hidden', panelOpen ? null : 'true');
    attr(panel, 'inert', panelOpen ? null : '');
    var controls = panel.querySelectorAll('button, a[href], input, [tabindex]');
    for (var i = 0; i < controls.length; i++) attr(controls[i], 'tabindex', panelOpen ? null : '-1');
    if (toggle) toggle.setAttribute('aria-expanded', String(panelOpen));
  }

  function togglePanel() {
    panelOpen = !panelOpen;
    var panel = byId('v5-dl-panel');
    if (!panel) return;
    if (panelOpen) {
      panel.style.transform = 'translateX(0)';
      panel.setAttribute('data-open', '1');
      render();
    } else {
      panel.style.transform = 'translateX(100%)';
      panel.setAttribute('data-open', '0');
    }
    setPanelReachable();
  }

  function panelHead() {
    var head = el('div', 'display:flex;align-items:center;justify-content:space-between;' +
                         'padding:0 16px;height:' + px(PANEL_HEAD_H) + ';border-bottom:1px solid @TRACK;flex-shrink:0');
    var title = el('span', 'color:@WHITE;font-size:14px;font-weight:600;letter-spacing:1px;' +
                           'text-transform:uppercase');
    title.textContent = 'Downloads';
    var close = el('button', 'background:transparent;border:none;color:@TEXT_DARK;font-size:14px;' +
                             'cursor:pointer;padding:0;transition:color 0.2s');
    close.textContent = '\u2715';
    close.setAttribute('aria-label', 'Close downloads');
    hover(close, function (s) { s.color = '@WHITE'; }, function (s) { s.color = '@TEXT_DARK'; });
    close.addEventListener('click', togglePanel);
    head.appendChild(title);
    head.appendChild(close);
    return head;
  }

  function panelList() {
    var listBox = el('div', 'flex:1;overflow-y:auto;scrollbar-width:thin;' +
                            'scrollbar-color:@YELLOW transparent');
    listBox.id = 'v5-dl-list';
    var listStyle = el('style');
    listStyle.textContent =
      '#v5-dl-list::-webkit-scrollbar{width:6px}' +
      '#v5-dl-list::-webkit-scrollbar-track{background:transparent}' +
      '#v5-dl-list::-webkit-scrollbar-thumb{background:@YELLOW;border-radius:3px}';
    appendToHead(listStyle);
    return listBox;
  }

  function panelFoot() {
    var foot = el('div', 'padding:10px 12px;border-top:1px solid @TRACK;flex-shrink:0');
    var folderBtn = el('button', 'width:100%;background:@TRACK;border:1px solid @EDGE;' +
                                 'color:@TEXT;font-family:Oswald,sans-serif;font-size:12px;' +
                                 'padding:8px;cursor:pointer;letter-spacing:0.5px;' +
                                 'transition:all 0.2s;text-align:center');
    // A drawn folder in the text's colour rather than the emoji, which shows as an empty
    // box where no emoji font is installed.
    folderBtn.innerHTML = FOLDER_SVG;
    folderBtn.appendChild(document.createTextNode(' Open Downloads Folder'));
    hover(folderBtn, function (s) { s.borderColor = '@YELLOW'; s.color = '@YELLOW'; },
                     function (s) { s.borderColor = '@EDGE'; s.color = '@TEXT'; });
    folderBtn.addEventListener('click', function () {
      var h = host();
      if (h) h.open_downloads_folder().catch(function () {});
    });
    foot.appendChild(folderBtn);
    return foot;
  }

  function makePanel() {
    var panel = el('div', 'position:fixed;right:0;top:' + px(BAR_H) + ';width:' + px(PANEL_W) + ';' +
                          'height:calc(100vh - ' + px(BAR_H) + ');background:@BG;' +
                          'border-left:1px solid @EDGE_DARK;display:flex;flex-direction:column;' +
                          'font-family:Oswald,sans-serif;z-index:' + Z_PANEL + ';' +
                          'transform:translateX(100%);transition:transform 0.3s cubic-bezier(0.4,0,0.2,1)');
    panel.id = 'v5-dl-panel';
    panel.setAttribute('data-open', '0');
    panel.setAttribute('role', 'region');
    panel.setAttribute('aria-label', 'Downloads');
    panel.appendChild(panelHead());
    panel.appendChild(panelList());
    panel.appendChild(panelFoot());
    return panel;
  }

  // ---- bar: back, forward, home, address, downloads -----------------------------------------
  function _makeBtn(label, title, onClick) {
    var b = el('button', 'background:transparent;border:none;color:@YELLOW;font-size:18px;' +
                         'cursor:pointer;padding:0 6px;line-height:1;flex-shrink:0;' +
                         'transition:color 0.15s');
    b.textContent = label;
    b.title = title;
    // The glyph is what shows; the word is what a screen reader says.
    b.setAttribute('aria-label', title);
    hover(b, function (s) { s.color = '@WHITE'; }, function (s) { s.color = '@YELLOW'; });
    b.addEventListener('click', onClick);
    return b;
  }

  function addressBox() {
    var address = el('input', 'flex:1;min-width:0;background:@BG;border:1px solid @TRACK;' +
                              'color:@TEXT_DIM;font-size:12px;padding:4px 10px;outline:none;' +
                              'font-family:monospace');
    address.type = 'text';
    address.readOnly = true;
    address.value = location.href;
    address.setAttribute('aria-label', 'Address');
    return address;
  }

  function makeBar() {
    var bar = el('div', 'position:fixed;top:0;left:0;width:100%;height:' + px(BAR_H) + ';' +
                        'background:@BLACK;display:flex;align-items:center;padding:0 8px;gap:2px;' +
                        'z-index:' + Z_BAR + ';box-sizing:border-box;border-bottom:1px solid @TRACK');
    bar.id = 'v5-launcher-bar';
    bar.appendChild(_makeBtn('\u2039', 'Back', function () { history.back(); }));
    bar.appendChild(_makeBtn('\u203A', 'Forward', function () { history.forward(); }));
    bar.appendChild(_makeBtn('\u2302', 'Home', function () { location.href = URL; }));
    bar.appendChild(addressBox());
    var dlButton = _makeBtn('\u2B07', 'Downloads', togglePanel);
    dlButton.style.position = 'relative';
    dlButton.id = 'v5-dl-toggle';
    dlButton.setAttribute('aria-controls', 'v5-dl-panel');
    dlButton.setAttribute('aria-expanded', 'false');
    dlButton.appendChild(makeBadge());
    bar.appendChild(dlButton);
    return bar;
  }

  // The bar first, then the panel, both at the end of the body.
  function installBar() {
    var bar = makeBar();
    var panel = makePanel();
    document.body.appendChild(bar);
    document.body.appendChild(panel);
    setPanelReachable();
  }

  // ---- navigation: the site's fixed layout moves below the bar, its own downloads go ---------
  // Sets a site element's inline top, and with `fillBelow` the height down to the window's
  // bottom; a missing element is skipped.
  function placeAt(id, top, fillBelow) {
    var node = byId(id);
    if (!node) return;
    node.style.top = px(top);
    if (fillBelow) node.style.height = 'calc(100vh - ' + px(top) + ')';
  }

  function pushSiteBelowBar() {
    var topBar = byId('top-bar');
    if (topBar) {
      topBar.style.top = px(BAR_H);
      topBar.style.paddingLeft = px(BAR_SIDE_PAD);
      topBar.style.paddingRight = px(BAR_SIDE_PAD);
      var topBarRight = byId('top-bar-right');
      if (topBarRight) topBarRight.style.flexShrink = '0';
    }
    placeAt('side-panel', SITE_CONTENT_TOP + BAR_H, false);
    placeAt('main-content', SITE_CONTENT_TOP + BAR_H, true);
    placeAt('panel-overlay', BAR_H, false);
    placeAt('page-wrap', SITE_WRAP_TOP + BAR_H, true);
  }

  function hideSiteDownloads() {
    document.querySelectorAll('a[href*="download=launcher"], a[href*="download=engine"]')
      .forEach(function (a) { a.style.display = 'none'; });
    document.querySelectorAll('.engine-promo').forEach(function (p) {
      p.style.cssText += ';display:none!important;margin:0;padding:0;height:0;overflow:hidden';
    });
  }

  // A page without the site's fixed layout makes room for the bar with its body padding.
  function padBodyWithoutLayout() {
    if (byId('top-bar') || byId('main-content')) return;
    var padding = document.body.style.paddingTop || window.getComputedStyle(document.body).paddingTop;
    var start = parseInt(padding, 10);
    if (isNaN(start)) start = 0;
    document.body.style.paddingTop = px(start + BAR_H);
  }

  // ---- scrolling: eased wheel scrolling of the content area with a parallax background -------
  function parallax(t, area) {
    var layer = byId('bg-layer');
    if (!layer) return;
    var range = area.scrollHeight - area.clientHeight;
    var fraction = range > 0 ? t / range : 0;
    layer.style.transform = 'translateY(' + Math.round(-fraction * PARALLAX_PX) + 'px)';
  }

  function installSmoothScroll() {
    var mainContent = byId('main-content');
    if (!mainContent) return;
    // A fresh element drops the listeners the site put on the old one; children keep theirs.
    var area = mainContent.cloneNode(false);
    while (mainContent.firstChild) area.appendChild(mainContent.firstChild);
    mainContent.parentNode.replaceChild(area, mainContent);

    var current = area.scrollTop, target = current, running = false;
    var frame = function () {
      if (!running) return;
      current += (target - current) * SCROLL_EASE;
      if (Math.abs(target - current) < SCROLL_SNAP_PX) {
        current = target;
        running = false;
      }
      area.scrollTop = current;
      parallax(current, area);
      window.requestAnimationFrame(frame);
    };
    area.addEventListener('wheel', function (e) {
      if (e.ctrlKey) return; // page zoom
      e.preventDefault();
      if (!running) current = target = area.scrollTop;
      target += e.deltaY;
      target = Math.max(0, Math.min(target, area.scrollHeight - area.clientHeight));
      if (!running) {
        running = true;
        window.requestAnimationFrame(frame);
      }
    }, { passive: false });
    area.addEventListener('scroll', function () {
      if (!running) parallax(area.scrollTop, area);
    }, { passive: true });
  }

  // ---- capture: the sign-in and registration forms' e-mail and password ----------------------
  function installCapture() {
    var here = location.href;
    if (here.indexOf('LoginPage') === -1 && here.indexOf('RegisterPage') === -1) return;
    var form = null;
    var forms = document.querySelectorAll('form');
    for (var i = 0; i < forms.length; i++) {
      if ((forms[i].getAttribute('method') || '').toLowerCase() === 'post') { form = forms[i]; break; }
    }
    if (!form) return;
    // The prototype's submit: an input named "submit" cannot shadow it, and it raises
    // no second submit event.
    var submit = function () { HTMLFormElement.prototype.submit.call(form); };
    form.addEventListener('submit', function (e) {
      var email = form.querySelector('input[name="email"]');
      var password = form.querySelector('input[name="password"]');
      if (!email || !password || !email.value || !password.value) return;
      e.preventDefault();
      var h = host();
      if (!h) { submit(); return; }
      h.save_credentials(email.value, password.value).then(function () {
        console.log('[CREDS] saved, submitting form');
        submit();
      }, submit);
    }, true);
  }

  // ---- logout: the saved credentials go before the site's logout page loads -----------------
  function installLogout() {
    var logout = document.querySelector('a[href="logout.php"]');
    if (!logout) return;
    logout.addEventListener('click', function (e) {
      e.preventDefault();
      var go = function () { location.href = 'logout.php'; };
      var h = host();
      if (h) h.clear_credentials().then(go, go);
      else go();
    });
  }

  // ---- the order the chrome needs -------------------------------------------------------------
  // The shield is in place before the page is revealed; the site's elements move before the
  // content area is replaced, so that the copy keeps their new positions; the fade comes last.
  setMarkers();
  var shield = installShield();
  reveal();
  installStyles();
  installDownloads();
  installBar();
  pushSiteBelowBar();
  hideSiteDownloads();
  padBodyWithoutLayout();
  installSmoothScroll();
  try {
    installCapture();
    installLogout();
  } catch (err) {
    console.log('[V5] creds error:', err);
  }
  fadeShield(shield);
})();
