
(function () {
  'use strict';

  // ---- 1. re-entry guard ------------------------------------------------------------------
  if (window.__v5_injected) return;
  window.__v5_injected = true;

  var URL = __V5_URL__;
  var BAR_H = 36;

  function byId(id) { return document.getElementById(id); }
  function host() { return window.__v5_host || null; }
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
  function remove(node) {
    if (node.parentNode) node.parentNode.removeChild(node);
  }
  function appendToHead(node) {
    (document.head || document.documentElement).appendChild(node);
  }

  // ---- 2. markers ---------------------------------------------------------------------------
  window.__v5 = true;
  document.cookie = 'v5launcher=1; path=/; SameSite=Strict';

  // ---- 3. shield --------------------------------------------------------------------------
  var booted = false;
  try { booted = window.sessionStorage.getItem('v5_booted') !== null; } catch (e) { booted = false; }
  var bootShield = !booted;
  var shield = el('div');
  shield.id = 'v5-shield';
  if (bootShield) {
    important(shield, {
      'position': 'fixed', 'top': '0', 'left': '0',
      'width': window.innerWidth + 'px', 'height': window.innerHeight + 'px',
      'background': '#000', 'z-index': '2147483647', 'pointer-events': 'none',
      'display': 'flex', 'align-items': 'center', 'justify-content': 'center',
      'opacity': '1', 'box-sizing': 'border-box'
    });
    window.addEventListener('resize', function () {
      important(shield, { 'width': window.innerWidth + 'px', 'height': window.innerHeight + 'px' });
    });
    var logo = el('div', 'font-family:Oswald,sans-serif;font-size:64px;font-weight:700;' +
                         'letter-spacing:4px;text-transform:uppercase;color:#fff');
    var word = el('span', 'color:#fff');
    word.textContent = 'VORLAN';
    var five = el('span', 'color:#FFE000');
    five.textContent = '5';
    logo.appendChild(word);
    logo.appendChild(five);
    shield.appendChild(logo);
    try { window.sessionStorage.setItem('v5_booted', '1'); } catch (e) { /* no session storage */ }
  } else {
    shield.style.cssText = 'position:fixed;inset:0;background:#000;z-index:2147483646;' +
                           'pointer-events:none;transition:opacity 0.12s ease';
  }
  document.body.appendChild(shield);

  // ---- 4. reveal --------------------------------------------------------------------------
  document.documentElement.style.visibility = 'visible';

  // ---- 5. early promo rule ----------------------------------------------------------------
  var promoStyle = el('style');
  promoStyle.textContent = '.engine-promo{display:none!important}';
  appendToHead(promoStyle);

  // ---- 6. scrollbar of the content area ----------------------------------------------------
  var scrollStyle = el('style');
  scrollStyle.textContent =
    '#main-content::-webkit-scrollbar{width:12px!important;background:transparent!important}' +
    '#main-content::-webkit-scrollbar-track{background:transparent!important}' +
    '#main-content::-webkit-scrollbar-thumb{background:rgba(255,255,255,0.25)!important;' +
      'border-radius:6px!important;border:3px solid transparent!important;' +
      'background-clip:padding-box!important;min-height:0!important}' +
    '#main-content::-webkit-scrollbar-thumb:hover{background:rgba(255,255,255,0.45)!important;' +
      'border:3px solid transparent!important;background-clip:padding-box!important}' +
    '#main-content::-webkit-scrollbar-button{display:none!important}';
  appendToHead(scrollStyle);

  // ---- 7. downloads -----------------------------------------------------------------------
  if (!Array.isArray(window.__v5_downloads)) window.__v5_downloads = [];
  var panelOpen = false;

  function sizeText(bytes) {
    if (!(bytes > 0)) return '';
    if (bytes > 1048576) return (bytes / 1048576).toFixed(1) + ' MB';
    return Math.round(bytes / 1024) + ' KB';
  }

  function listed(path) {
    return window.__v5_downloads.some(function (d) { return d.path === path; });
  }

  function updateBadge() {
    var badge = byId('v5-dl-badge');
    if (!badge) return;
    var n = window.__v5_downloads.length;
    badge.textContent = String(n);
    badge.style.display = n > 0 ? 'flex' : 'none';
  }

  // Names and paths come from pages and files: they only ever enter the page as text.
  function render() {
    var box = byId('v5-dl-list');
    if (!box) return;
    while (box.firstChild) box.removeChild(box.firstChild);
    var list = window.__v5_downloads;
    if (!list.length) {
      var empty = el('div', 'color:#444;font-size:13px;padding:20px;text-align:center');
      empty.textContent = 'No downloads yet';
      box.appendChild(empty);
      return;
    }
    list.forEach(function (d, idx) {
      var row = el('div', 'display:flex;align-items:center;gap:8px;padding:10px 16px;' +
                          'border-bottom:1px solid #111');
      row.className = 'v5-dl-row';
      var col = el('div', 'flex:1;min-width:0;display:flex;flex-direction:column;gap:2px');
      var name = el('div', 'color:#ccc;font-size:12px;white-space:nowrap;overflow:hidden;' +
                           'text-overflow:ellipsis');
      name.className = 'v5-dl-name';
      name.textContent = String(d.name);
      name.title = String(d.name);
      col.appendChild(name);
      if (d.time) {
        var meta = el('div', 'color:#444;font-size:10px');
        meta.className = 'v5-dl-meta';
        var size = sizeText(d.size);
        meta.textContent = d.time + (size ? '  \u00b7  ' + size : '');
        col.appendChild(meta);
      }
      var del = el('button', 'background:transparent;border:1px solid #2a2a2a;color:#555;' +
                             'font-size:10px;cursor:pointer;padding:4px 8px;flex-shrink:0;' +
                             'transition:all 0.2s;font-family:Oswald,sans-serif;letter-spacing:0.5px');
      del.className = 'v5-dl-delete';
      del.textContent = 'Delete';
      hover(del, function (s) { s.borderColor = '#f44336'; s.color = '#f44336'; },
                 function (s) { s.borderColor = '#2a2a2a'; s.color = '#555'; });
      del.addEventListener('click', function () { window._v5DeleteDownload(idx); });
      row.appendChild(col);
      row.appendChild(del);
      box.appendChild(row);
    });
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
  }

  window.__v5_track_download = function (name, bytes, filepath) {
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
  };

  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }

  window.__v5_download = function (blobUrl, filename) {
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
  };

  // Only a whole-number position inside the list names an entry: keys such as 'length'
  // or '__proto__' would otherwise reach a value that is no entry.
  function position(idx, list) {
    var n = typeof idx === 'number' ? idx
          : (typeof idx === 'string' && /^(0|[1-9][0-9]*)$/.test(idx)) ? Number(idx) : NaN;
    return Number.isInteger(n) && n >= 0 && n < list.length ? n : -1;
  }

  window._v5DeleteDownload = function (idx) {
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
  };

  function loadExisting() {
    var h = host();
    if (!h) { setTimeout(loadExisting, 300); return; }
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
  loadExisting();

  // ---- 8. navigation bar ------------------------------------------------------------------
  function _makeBtn(label, title, onClick) {
    var b = el('button', 'background:transparent;border:none;color:#FFE000;font-size:18px;' +
                         'cursor:pointer;padding:0 6px;line-height:1;flex-shrink:0;' +
                         'transition:color 0.15s');
    b.textContent = label;
    b.title = title;
    hover(b, function (s) { s.color = '#fff'; }, function (s) { s.color = '#FFE000'; });
    b.addEventListener('click', onClick);
    return b;
  }

  var bar = el('div', 'position:fixed;top:0;left:0;width:100%;height:' + BAR_H + 'px;' +
                      'background:#000;display:flex;align-items:center;padding:0 8px;gap:2px;' +
                      'z-index:2147483645;box-sizing:border-box;border-bottom:1px solid #1a1a1a');
  bar.id = 'v5-launcher-bar';
  bar.appendChild(_makeBtn('\u2039', 'Back', function () { history.back(); }));
  bar.appendChild(_makeBtn('\u203A', 'Forward', function () { history.forward(); }));
  bar.appendChild(_makeBtn('\u2302', 'Home', function () { location.href = URL; }));
  var address = el('input', 'flex:1;min-width:0;background:#0a0a0a;border:1px solid #1a1a1a;' +
                            'color:#666;font-size:12px;padding:4px 10px;outline:none;' +
                            'font-family:monospace');
  address.type = 'text';
  address.readOnly = true;
  address.value = location.href;
  bar.appendChild(address);
  var dlButton = _makeBtn('\u2B07', 'Downloads', togglePanel);
  dlButton.style.position = 'relative';
  var badge = el('span', 'position:absolute;top:-4px;right:-4px;width:14px;height:14px;' +
                         'border-radius:7px;background:#FFE000;color:#000;font-size:9px;' +
                         'font-weight:bold;align-items:center;justify-content:center;' +
                         'display:none;pointer-events:none;z-index:2147483647');
  badge.id = 'v5-dl-badge';
  badge.textContent = '0';
  dlButton.appendChild(badge);
  bar.appendChild(dlButton);

  var panel = el('div', 'position:fixed;right:0;top:' + BAR_H + 'px;width:300px;' +
                        'height:calc(100vh - ' + BAR_H + 'px);background:#0a0a0a;' +
                        'border-left:1px solid #1f1f1f;display:flex;flex-direction:column;' +
                        'font-family:Oswald,sans-serif;z-index:2147483640;' +
                        'transform:translateX(100%);transition:transform 0.3s cubic-bezier(0.4,0,0.2,1)');
  panel.id = 'v5-dl-panel';
  panel.setAttribute('data-open', '0');
  var head = el('div', 'display:flex;align-items:center;justify-content:space-between;' +
                       'padding:0 16px;height:44px;border-bottom:1px solid #1a1a1a;flex-shrink:0');
  var title = el('span', 'color:#fff;font-size:14px;font-weight:600;letter-spacing:1px;' +
                         'text-transform:uppercase');
  title.textContent = 'Downloads';
  var close = el('button', 'background:transparent;border:none;color:#444;font-size:14px;' +
                           'cursor:pointer;padding:0;transition:color 0.2s');
  close.textContent = '\u2715';
  hover(close, function (s) { s.color = '#fff'; }, function (s) { s.color = '#444'; });
  close.addEventListener('click', togglePanel);
  head.appendChild(title);
  head.appendChild(close);
  var listBox = el('div', 'flex:1;overflow-y:auto;scrollbar-width:thin;' +
                          'scrollbar-color:#FFE000 transparent');
  listBox.id = 'v5-dl-list';
  var listStyle = el('style');
  listStyle.textContent =
    '#v5-dl-list::-webkit-scrollbar{width:6px}' +
    '#v5-dl-list::-webkit-scrollbar-track{background:transparent}' +
    '#v5-dl-list::-webkit-scrollbar-thumb{background:#FFE000;border-radius:3px}';
  appendToHead(listStyle);
  var foot = el('div', 'padding:10px 12px;border-top:1px solid #1a1a1a;flex-shrink:0');
  var folderBtn = el('button', 'width:100%;background:#1a1a1a;border:1px solid #2a2a2a;' +
                               'color:#888;font-family:Oswald,sans-serif;font-size:12px;' +
                               'padding:8px;cursor:pointer;letter-spacing:0.5px;' +
                               'transition:all 0.2s;text-align:center');
  folderBtn.textContent = '\uD83D\uDCC1 Open Downloads Folder';
  hover(folderBtn, function (s) { s.borderColor = '#FFE000'; s.color = '#FFE000'; },
                   function (s) { s.borderColor = '#2a2a2a'; s.color = '#888'; });
  folderBtn.addEventListener('click', function () {
    var h = host();
    if (h) h.open_downloads_folder().catch(function () {});
  });
  foot.appendChild(folderBtn);
  panel.appendChild(head);
  panel.appendChild(listBox);
  panel.appendChild(foot);

  document.body.appendChild(bar);
  document.body.appendChild(panel);

  // ---- 9. push the site below the bar -------------------------------------------------------
  var topBar = byId('top-bar');
  if (topBar) {
    topBar.style.top = BAR_H + 'px';
    topBar.style.paddingLeft = '8px';
    topBar.style.paddingRight = '8px';
    var topBarRight = byId('top-bar-right');
    if (topBarRight) topBarRight.style.flexShrink = '0';
  }
  var sidePanel = byId('side-panel');
  if (sidePanel) sidePanel.style.top = (52 + BAR_H) + 'px';
  var mainContent = byId('main-content');
  if (mainContent) {
    mainContent.style.top = (52 + BAR_H) + 'px';
    mainContent.style.height = 'calc(100vh - ' + (52 + BAR_H) + 'px)';
  }
  var overlay = byId('panel-overlay');
  if (overlay) overlay.style.top = BAR_H + 'px';
  var pageWrap = byId('page-wrap');
  if (pageWrap) {
    pageWrap.style.top = (60 + BAR_H) + 'px';
    pageWrap.style.height = 'calc(100vh - ' + (60 + BAR_H) + 'px)';
  }

  // ---- 10. hide the site's own downloads and promos ---------------------------------------
  document.querySelectorAll('a[href*="download=launcher"], a[href*="download=engine"]')
    .forEach(function (a) { a.style.display = 'none'; });
  document.querySelectorAll('.engine-promo').forEach(function (p) {
    p.style.cssText += ';display:none!important;margin:0;padding:0;height:0;overflow:hidden';
  });

  // ---- 11. fallback padding -----------------------------------------------------------------
  if (!byId('top-bar') && !byId('main-content')) {
    var padding = document.body.style.paddingTop || window.getComputedStyle(document.body).paddingTop;
    var start = parseInt(padding, 10);
    if (isNaN(start)) start = 0;
    document.body.style.paddingTop = (start + BAR_H) + 'px';
  }

  // ---- 12. smooth scrolling of the content area -------------------------------------------
  if (mainContent) {
    var parallax = function (t, area) {
      var layer = byId('bg-layer');
      if (!layer) return;
      var range = area.scrollHeight - area.clientHeight;
      var fraction = range > 0 ? t / range : 0;
      layer.style.transform = 'translateY(' + Math.round(-fraction * 120) + 'px)';
    };
    // A fresh element drops the listeners the site put on the old one; children keep theirs.
    var area = mainContent.cloneNode(false);
    while (mainContent.firstChild) area.appendChild(mainContent.firstChild);
    mainContent.parentNode.replaceChild(area, mainContent);

    var current = area.scrollTop, target = current, running = false;
    var frame = function () {
      if (!running) return;
      current += (target - current) * 0.12;
      if (Math.abs(target - current) < 0.5) {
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

  // ---- 13. credential capture -------------------------------------------------------------
  try {
    var here = location.href;
    if (here.indexOf('LoginPage') !== -1 || here.indexOf('RegisterPage') !== -1) {
      var form = null;
      var forms = document.querySelectorAll('form');
      for (var i = 0; i < forms.length; i++) {
        if ((forms[i].getAttribute('method') || '').toLowerCase() === 'post') { form = forms[i]; break; }
      }
      if (form) {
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
    }
    var logout = document.querySelector('a[href="logout.php"]');
    if (logout) {
      logout.addEventListener('click', function (e) {
        e.preventDefault();
        var go = function () { location.href = 'logout.php'; };
        var h = host();
        if (h) h.clear_credentials().then(go, go);
        else go();
      });
    }
  } catch (err) {
    console.log('[V5] creds error:', err);
  }

  // ---- 14. shield fade ----------------------------------------------------------------------
  if (bootShield) {
    setTimeout(function () {
      important(shield, { 'transition': 'opacity 4s ease', 'opacity': '0' });
      setTimeout(function () { remove(shield); }, 4000);
    }, 3000);
  } else {
    window.requestAnimationFrame(function () {
      window.requestAnimationFrame(function () {
        shield.style.opacity = '0';
        setTimeout(function () { remove(shield); }, 130);
      });
    });
  }
})();
