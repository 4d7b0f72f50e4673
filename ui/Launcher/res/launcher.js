// The page side of the launcher's channel. Commands go to the program as "app:NNN@argument"
// texts in a "launcher-app" event; the program calls MessageProc with [callback, args...].
//
// Everything the program hands over is data: it is only ever put into the page as text
// (textContent, value), never as markup. Every text the player reads comes from the language
// tables (texts-*.js); the markup names keys only (data-text, data-title).
//
// Element ids that tests and tools rely on (keep them stable):
//   caption:   btn-minimize (2001), btn-close (1002), site-link ("OPEN_HREF:"), demo-badge
//   screen:    headline, detail, error-code, version, items, notice, notice-text,
//              progress, bar-fill, progress-percent, progress-bytes, progress-speed,
//              progress-sources, progress-left
//   actions:   btn-update (300), btn-install (3000), btn-launcher-update (2700),
//              btn-launcher-retry (25), btn-play (70), btn-start (9000 + 700), btn-back,
//              btn-check (80), btn-full-check (50), btn-repair (60), btn-restore (6),
//              btn-retry-locked (800), btn-skip-locked (8000), btn-cancel (0),
//              btn-notice-cancel (0), btn-future (31), btn-future-download (300 in the game step),
//              btn-full-install (4001), btn-full-finish (4002), btn-portal-run (3700),
//              btn-portal-download (3701), btn-portal-install (3702), btn-portal-skip (3703),
//              btn-attributes (45), btn-exit (1002)
//   login:     login-name, login-password
//   toolbar:   btn-tool-quick-check (40), btn-tool-full-check (50), btn-tools, btn-settings (20),
//              btn-lang-en, btn-lang-ru (100)
//   tools:     tools, btn-tool-attributes (45), btn-tool-full-version (500), manual-path,
//              btn-tool-manual (3001), btn-tool-firewall (2000), btn-tool-diag (3800),
//              btn-tool-portal (3700), btn-tool-restart (26), btn-tool-exit (1002), btn-tools-close
//   settings:  settings, set-resolution, set-fullscreen, set-mute, set-limit, set-limit-rate,
//              set-full-background (5000), btn-settings-save (202, 12), btn-settings-reset (201),
//              btn-settings-cancel
var App = {
  Send: function (id, argument) {
    var text = 'app:' + id + (argument === undefined ? '' : '@' + argument);
    document.dispatchEvent(new CustomEvent('launcher-app', { detail: text }));
  },
  // The next step's command, once the program's call that asked for it has returned.
  Next: function (id, argument) {
    setTimeout(function () { App.Send(id, argument); }, 0);
  },
  // Callback owners by name: "Module.Event" reaches Modules[Module][Event], a name without a
  // dot Modules[''][Name], and nothing else.
  Modules: {},
  Register: function (name, owner) { App.Modules[name] = owner; },
  OnCancel: function () { if (window.UI) UI.CloseDialogs(); },
  SetDemoState: function (demo) {
    var badge = document.getElementById('demo-badge');
    if (badge) badge.hidden = demo !== '1';
  },
  SetDownloadFullState: function (on) {
    var box = document.getElementById('set-full-background');
    if (box) box.checked = on === '1';
  }
};
App.Register('App', App);

// The language tables. One table per language, each with the same keys; the page shows the
// language the locale step stores ("localization"), English when it names none of these.
var Texts = {
  tables: {},
  names: {},
  order: [],
  current: 'en',
  Add: function (language, name, table) {
    Texts.tables[language] = table;
    Texts.names[language] = name;
    if (Texts.order.indexOf(language) < 0) Texts.order.push(language);
  },
  // "ru", "ru_RU", "ru-RU.UTF-8" all give "ru".
  Pick: function (locale) {
    var language = String(locale || '').toLowerCase().substring(0, 2);
    return Object.prototype.hasOwnProperty.call(Texts.tables, language) ? language : 'en';
  },
  Use: function (locale) {
    Texts.current = Texts.Pick(locale);
    document.documentElement.lang = Texts.current;
    Texts.Apply(document);
  },
  // Which form of a list of forms goes with `count`.
  Form: function (forms, count) {
    var n = Math.abs(Math.floor(Number(count) || 0));
    if (Texts.current === 'ru' && forms.length >= 3) {
      if (n % 10 === 1 && n % 100 !== 11) return forms[0];
      if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 10 || n % 100 >= 20)) return forms[1];
      return forms[2];
    }
    return n === 1 ? forms[0] : forms[forms.length - 1];
  },
  Raw: function (key) {
    var table = Texts.tables[Texts.current] || {};
    if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
    var english = Texts.tables.en || {};
    return Object.prototype.hasOwnProperty.call(english, key) ? english[key] : key;
  },
  Get: function (key, values) {
    values = values || {};
    var text = Texts.Raw(key);
    if (Array.isArray(text)) text = Texts.Form(text, values.count);
    return String(text).replace(/\{(\w+)\}/g, function (whole, name) {
      return Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole;
    });
  },
  // Fills every element that names a key: data-text for its text, data-title for its title.
  Apply: function (root) {
    Array.prototype.forEach.call(root.querySelectorAll('[data-text]'), function (node) {
      node.textContent = Texts.Get(node.getAttribute('data-text'));
    });
    Array.prototype.forEach.call(root.querySelectorAll('[data-title]'), function (node) {
      var text = Texts.Get(node.getAttribute('data-title'));
      node.title = text;
      node.setAttribute('aria-label', text);
    });
  }
};
function T(key, values) { return Texts.Get(key, values); }

// The program asks whether the page is there; the answer must come before the call returns.
function AppReady() {
  App.Send(666);
  if (window.UI && UI.Init()) Flow.Start();
}

function OnWindowActiveStateChanged(active, minimised) {
  document.body.classList.toggle('inactive', active !== '1');
}

App.Register('', { AppReady: AppReady, OnWindowActiveStateChanged: OnWindowActiveStateChanged });

function MessageProc(args) {
  var list = args && typeof args.toArray === 'function' ? args.toArray() : [];
  var name = String(list[0]);
  var dot = name.indexOf('.');
  var module = dot >= 0 ? name.substring(0, dot) : '';
  var event = name.substring(dot + 1);
  var owner = Object.prototype.hasOwnProperty.call(App.Modules, module) ? App.Modules[module]
                                                                      : null;
  var handler = owner && Object.prototype.hasOwnProperty.call(owner, event) ? owner[event] : null;
  if (typeof handler !== 'function') {
    if (window.UI && UI.ready) UI.Log(T('log.notHandled', { name: name.substring(0, 80) }));
    return;
  }
  try {
    handler.apply(owner, list.slice(1).map(String));
  } catch (error) {
    if (window.UI && UI.ready) UI.Log(name + ': ' + error);
  }
}

// The firewall pages: their texts, in the player's language (command 10 asks for it).
var FWLocale = { OnLoad: function (locale) { Texts.Use(locale); } };
App.Register('FWLocale', FWLocale);
document.addEventListener('DOMContentLoaded', function () {
  Texts.Apply(document);
  if (document.body && document.body.classList.contains('firewall')) App.Send(10);
});

// ---------------------------------------------------------------------------------------------
// The main window's page. Nothing below runs on the firewall pages, which have no headline.

var Command = {
  BREAK: 0, RESTORE_VERSION: 6, LOCALE_LOAD: 10, CHANNEL: 12, PREFS_LOAD: 20,
  LAUNCHER_UPDATE: 25, RESTART: 26, PATCHES_REQUEST: 30, FUTURE_REQUEST: 31, FAST_CHECK: 40,
  ATTRIBUTES: 45, FULL_CHECK: 50, RIP_REQUEST: 60, GAME_SET_READY: 70, INITIAL_CHECK: 80,
  LOCALE_SAVE: 100, PREFS_RESET: 201, PREFS_APPLY: 202, PATCHES_DOWNLOAD: 300,
  FULL_VERSION: 500, RIP_DOWNLOAD: 600, GAME_RUN: 700, EPAY_AUTOUPDATE: 770,
  REPAIR_RETRY: 800, EXIT: 1002, RESTART_DROP_TEMP: 1004, OVERRIDE: 1010, FIREWALL: 2000,
  MINIMISE: 2001, NEW_LAUNCHER: 2700, DOWNLOAD_LAUNCHER: 2701, RUN_DOWNLOADED_LAUNCHER: 2702,
  PATCHES_APPLY: 3000, PATCHES_APPLY_FILE: 3001, PORTAL_RUN: 3700, PORTAL_DOWNLOAD: 3701,
  PORTAL_INSTALL: 3702, PORTAL_SKIP: 3703, DIAGNOSTIC: 3800, FULL_DOWNLOAD: 4001,
  FULL_DOWNLOADED: 4002, FULL_BACKGROUND: 5000, RIP_APPLY: 6000, REPAIR_ABORT: 8000,
  LOGIN: 9000
};

// Which top step each command leaves in the program's top slot. Commands of the update step
// (30, 45, 500, 3000, 3001) reach the program only while that step is there.
var Containers = {};
Containers[Command.LAUNCHER_UPDATE] = 'self';
Containers[Command.OVERRIDE] = 'override';
Containers[Command.FAST_CHECK] = 'quick';
Containers[Command.FULL_CHECK] = 'repair';
Containers[Command.GAME_SET_READY] = 'game';
Containers[Command.INITIAL_CHECK] = 'update';
Containers[Command.NEW_LAUNCHER] = 'launcher';
Containers[Command.PORTAL_RUN] = 'portal';
Containers[Command.BREAK] = null;

var UI = {
  kMaxItems: 200,
  ready: false,
  el: function (id) { return document.getElementById(id); },

  Init: function () {
    if (!UI.el('headline')) return false;
    if (UI.ready) return true;
    UI.ready = true;
    Texts.Use(Texts.current);
    var clicks = {
      'btn-minimize': function () { App.Send(Command.MINIMISE); },
      'btn-close': function () { App.Send(Command.EXIT); },
      'btn-update': function () {
        if (Flow.mode === 'future') Flow.Run('future.downloading', Command.PATCHES_DOWNLOAD);
        else Flow.Run('patch.downloading', Command.PATCHES_DOWNLOAD);
      },
      'btn-future-download': function () {
        Flow.Run('future.downloading', Command.PATCHES_DOWNLOAD);
      },
      'btn-install': function () {
        Flow.Run('patch.installing', Command.PATCHES_APPLY, undefined,
                 { detail: 'patch.installingDetail', noCancel: true });
      },
      'btn-launcher-update': function () {
        Flow.Run('fetch.torrent', Command.NEW_LAUNCHER, undefined,
                 { detail: 'fetch.torrentDetail' });
      },
      'btn-launcher-retry': function () {
        Flow.Run('self.installing', Command.LAUNCHER_UPDATE, undefined, { noCancel: true });
      },
      'btn-play': Flow.Prepare,
      'btn-start': Flow.Play,
      'btn-back': function () {
        Flow.mode = '';
        Flow.Ready();
      },
      'btn-check': Flow.CheckForUpdates,
      'btn-full-check': Flow.FullCheck,
      'btn-repair': function () {
        Flow.mode = 'repair';
        Flow.Run('repair.asking', Command.RIP_REQUEST);
      },
      'btn-restore': function () {
        Flow.Run('repair.restoring', Command.RESTORE_VERSION);
      },
      'btn-retry-locked': function () { Flow.Run('repair.applying', Command.REPAIR_RETRY); },
      'btn-skip-locked': function () { Flow.Run('repair.applying', Command.REPAIR_ABORT); },
      'btn-cancel': Flow.Cancel,
      'btn-notice-cancel': Flow.Cancel,
      'btn-future': function () { Flow.Run('future.asking', Command.FUTURE_REQUEST); },
      'btn-full-install': function () {
        Flow.mode = 'full';
        Flow.Run('game.fullRequest', Command.FULL_DOWNLOAD);
      },
      'btn-full-finish': function () {
        Flow.Run('game.fullInstalling', Command.FULL_DOWNLOADED, undefined, { noCancel: true });
      },
      'btn-portal-run': Flow.PortalRun,
      'btn-portal-download': function () {
        Flow.Run('portal.downloading', Command.PORTAL_DOWNLOAD);
      },
      'btn-portal-install': function () {
        Flow.Run('portal.installing', Command.PORTAL_INSTALL, undefined,
                 { detail: 'portal.installingDetail' });
      },
      'btn-portal-skip': Flow.PortalSkip,
      'btn-attributes': Flow.Attributes,
      'btn-exit': function () { App.Send(Command.EXIT); },
      'btn-tool-quick-check': function () { Flow.Run('quick.checking', Command.FAST_CHECK); },
      'btn-tool-full-check': Flow.FullCheck,
      'btn-tools': UI.OpenTools,
      'btn-settings': UI.OpenSettings,
      'btn-lang-en': function () { Flow.SetLanguage('en'); },
      'btn-lang-ru': function () { Flow.SetLanguage('ru'); },
      'btn-tool-attributes': function () { UI.CloseDialogs(); Flow.Attributes(); },
      'btn-tool-full-version': function () {
        UI.CloseDialogs();
        Flow.InUpdateStep('fullVersion.checking', Command.FULL_VERSION);
      },
      'btn-tool-manual': Flow.ManualPatch,
      'btn-tool-firewall': function () {
        UI.CloseDialogs();
        App.Send(Command.FIREWALL);
        UI.Log(T('firewall.asked'));
      },
      'btn-tool-diag': function () { UI.CloseDialogs(); App.Send(Command.DIAGNOSTIC); },
      'btn-tool-portal': function () { UI.CloseDialogs(); Flow.PortalRun(); },
      'btn-tool-restart': function () { App.Send(Command.RESTART); },
      'btn-tool-exit': function () { App.Send(Command.EXIT); },
      'btn-tools-close': UI.CloseDialogs,
      'btn-settings-save': Prefs.Save,
      'btn-settings-reset': Prefs.Reset,
      'btn-settings-cancel': UI.CloseDialogs
    };
    Object.keys(clicks).forEach(function (id) {
      var node = UI.el(id);
      if (!node) return;
      node.addEventListener('click', function (event) {
        event.preventDefault();
        if (node.disabled) return;
        clicks[id]();
      });
    });
    UI.el('login').addEventListener('submit', function (event) {
      event.preventDefault();
      Flow.Play();
    });
    UI.el('manual-form').addEventListener('submit', function (event) {
      event.preventDefault();
      Flow.ManualPatch();
    });
    UI.el('set-full-background').addEventListener('change', function () {
      App.Send(Command.FULL_BACKGROUND, UI.el('set-full-background').checked ? '1' : '0');
    });
    UI.el('set-limit').addEventListener('change', function () {
      UI.el('set-limit-rate').disabled = !UI.el('set-limit').checked;
    });
    document.addEventListener('keydown', function (event) {
      if (event.key !== 'Escape') return;
      if (UI.OpenDialog()) UI.CloseDialogs();
      else if (!UI.el('login').hidden && !UI.busy) Flow.Ready();
    });
    // Tab stays inside an open dialog.
    document.addEventListener('focusin', function (event) {
      var dialog = UI.OpenDialog();
      if (dialog && !dialog.contains(event.target)) {
        var first = dialog.querySelector('button:not([disabled]), input:not([disabled]), select');
        if (first) first.focus();
      }
    });
    UI.Languages();
    return true;
  },

  // The language buttons: one per table, each named in its own language.
  Languages: function () {
    Texts.order.forEach(function (language) {
      var button = UI.el('btn-lang-' + language);
      if (!button) return;
      button.textContent = Texts.names[language];
      button.setAttribute('aria-pressed', String(language === Texts.current));
    });
  },

  // One screen, described by text keys so that it can be shown again in another language:
  // headline and detail keys with their values, the action buttons to show, and with `busy`
  // a running step (the tools wait for it). A screen that is not busy is where the page rests.
  Show: function (screen) {
    UI.current = screen;
    UI.Render();
    UI.SetBusy(!!screen.busy);
    // Enter takes the screen's first choice; a running step's Cancel is not taken by accident.
    var first = UI.el('actions').querySelector('button:not([hidden])');
    if (first && !screen.busy && !UI.OpenDialog() && UI.el('login').hidden) first.focus();
  },
  Render: function () {
    var screen = UI.current || { headline: 'start.headline' };
    UI.el('headline').textContent = T(screen.headline, screen.values);
    UI.el('detail').textContent = screen.detailText !== undefined ? screen.detailText
        : screen.detail ? T(screen.detail, screen.values) : '';
    var code = UI.el('error-code');
    code.hidden = screen.code === undefined;
    code.textContent = screen.code === undefined ? '' : T('error.code', { code: screen.code });
    document.body.classList.toggle('error', screen.kind === 'error');
    document.body.classList.toggle('good', screen.kind === 'good');
    var actions = UI.el('actions').children;
    for (var i = 0; i < actions.length; ++i)
      actions[i].hidden = (screen.buttons || []).indexOf(actions[i].id) < 0;
    UI.el('progress').hidden = !screen.progress;
    UI.el('login').hidden = !screen.login;
    UI.RenderItems(screen.items || []);
    if (!screen.keepNotice) UI.Notice(null);
    Progress.Render();
  },
  // Back to the last resting screen.
  Restore: function () {
    UI.Show(UI.rest || { headline: 'patch.upToDate', buttons: ['btn-play', 'btn-check'] });
  },
  Rest: function (screen) {
    UI.rest = screen;
    UI.Show(screen);
  },
  Error: function (headline, detail, buttons, extra) {
    var screen = { headline: headline, detail: detail, kind: 'error',
                   buttons: buttons || ['btn-check'] };
    Object.keys(extra || {}).forEach(function (key) { screen[key] = extra[key]; });
    UI.Rest(screen);
  },
  SetBusy: function (busy) {
    UI.busy = busy;
    ['btn-tool-quick-check', 'btn-tool-full-check', 'btn-settings', 'btn-tool-attributes',
     'btn-tool-full-version', 'btn-tool-manual', 'btn-tool-portal'].forEach(function (id) {
      if (UI.el(id)) UI.el(id).disabled = busy;
    });
    document.documentElement.setAttribute('data-busy', String(busy));
    if (!busy) document.documentElement.setAttribute('data-settled', 'true');
  },
  // Items are plain strings (paths, shown as they are) or [key, values] pairs.
  RenderItems: function (items) {
    var list = UI.el('items');
    while (list.firstChild) list.removeChild(list.firstChild);
    items.slice(0, UI.kMaxItems).forEach(function (item) {
      var node = document.createElement('li');
      node.textContent = Array.isArray(item) ? T(item[0], item[1]) : item;
      list.appendChild(node);
    });
    if (items.length > UI.kMaxItems) {
      var more = document.createElement('li');
      more.textContent = T('items.more', { count: items.length - UI.kMaxItems });
      list.appendChild(more);
    }
    list.hidden = items.length === 0;
  },
  // A notice above the screen (a stalled download and the like); null hides it.
  Notice: function (key, values, cancellable) {
    UI.notice = key ? { key: key, values: values, cancellable: cancellable } : null;
    UI.el('notice').hidden = !key;
    UI.el('notice-text').textContent = key ? T(key, values) : '';
    UI.el('btn-notice-cancel').hidden = !cancellable;
  },
  Log: function (text) { UI.el('status').textContent = text; },
  LogKey: function (key, values) {
    UI.status = { key: key, values: values };
    UI.Log(T(key, values));
  },

  OpenDialog: function () {
    var open = null;
    ['tools', 'settings'].forEach(function (id) { if (!UI.el(id).hidden) open = UI.el(id); });
    return open;
  },
  ShowDialog: function (id) {
    UI.CloseDialogs();
    UI.focusBefore = document.activeElement;
    UI.el(id).hidden = false;
    document.body.classList.add('dialog-open');
    var first = UI.el(id).querySelector('button:not([disabled]), input:not([disabled]), select');
    if (first) first.focus();
  },
  CloseDialogs: function () {
    var wasOpen = !!UI.OpenDialog();
    UI.el('tools').hidden = true;
    UI.el('settings').hidden = true;
    document.body.classList.remove('dialog-open');
    if (wasOpen && UI.focusBefore && document.contains(UI.focusBefore)) UI.focusBefore.focus();
  },
  OpenTools: function () {
    UI.el('btn-tool-portal').hidden = !Portal.configured;
    UI.ShowDialog('tools');
  },
  OpenSettings: function () {
    if (UI.busy) return;
    UI.ShowDialog('settings');
    UI.el('btn-settings-save').disabled = true;
    UI.el('btn-settings-reset').disabled = true;
    UI.LogKey('settings.loading');
    App.Send(Command.PREFS_LOAD, 'false');
  },

  // Everything in the current language again.
  Relabel: function () {
    Texts.Apply(document);
    UI.Languages();
    UI.Render();
    if (UI.notice) UI.Notice(UI.notice.key, UI.notice.values, UI.notice.cancellable);
    if (UI.status) UI.Log(T(UI.status.key, UI.status.values));
    if (Flow.version) UI.el('version').textContent = T('patch.installed', { version: Flow.version });
  }
};

// Sizes, rates and times of the downloads, in the current language's units.
var Units = {
  Bytes: function (count) {
    var units = Texts.Raw('unit.bytes');
    var value = Math.max(0, Number(count) || 0);
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return (unit === 0 ? String(Math.round(value)) : value.toFixed(1)) + ' ' + units[unit];
  },
  Time: function (seconds) {
    var forms = Texts.Raw('unit.time');
    var s = Math.max(1, Math.round(seconds));
    var h = Math.floor(s / 3600);
    var m = Math.floor((s % 3600) / 60);
    var values = { h: h, m: m, s: s % 60 };
    var form = h > 0 ? forms[0] : m > 0 ? forms[1] : forms[2];
    return String(form).replace(/\{(\w+)\}/g, function (whole, name) { return values[name]; });
  },
  Number: function (text) {
    var value = parseInt(text, 10);
    return isFinite(value) ? value : 0;
  }
};

// The progress panel: percent, bytes, speed, sources and time left of the running download (or
// the percent alone of a check or repair).
var Progress = {
  Reset: function () {
    Progress.state = { percent: 0, done: null, total: null, rate: null, sources: null };
  },
  Render: function () {
    var state = Progress.state;
    UI.el('bar-fill').style.width = state.percent + '%';
    UI.el('bar').setAttribute('aria-valuenow', String(state.percent));
    UI.el('progress-percent').textContent = state.percent + '%';
    var download = state.total !== null;
    UI.el('progress-bytes').textContent =
        download ? T('progress.of', { done: Units.Bytes(state.done), total: Units.Bytes(state.total) })
                 : '';
    UI.el('progress-speed').textContent =
        download ? T('progress.speed', { rate: Units.Bytes(state.rate) }) : '';
    UI.el('progress-sources').textContent =
        state.sources === null ? '' : state.sources > 0
            ? T('progress.sources', { count: state.sources }) : T('progress.noSources');
    var left = '';
    if (download) {
      left = state.rate > 0 && state.total >= state.done
          ? T('progress.left', { time: Units.Time((state.total - state.done) / state.rate) })
          : T('progress.leftUnknown');
    }
    UI.el('progress-left').textContent = left;
  },
  Percent: function (percent) {
    Progress.state.percent = Math.max(0, Math.min(100, Units.Number(percent)));
    Progress.Render();
  }
};
Progress.Reset();

var Flow = {
  version: '',
  // What the running steps are for: '' (the update), 'repair', 'full' (the full game from the
  // game step), 'future' (a coming update from the game step).
  mode: '',
  container: null,
  starting: false,
  // A command of the update step asked for while another step stood in the top slot: it goes
  // once the initial check has put the update step back.
  pending: null,
  credentials: null,
  authKeyLength: 0,
  restored: false,

  Send: function (id, argument) {
    if (Object.prototype.hasOwnProperty.call(Containers, id)) Flow.container = Containers[id];
    App.Next(id, argument);
  },
  Start: function () {
    Flow.starting = true;
    UI.Show({ headline: 'start.headline', detail: 'start.locale', busy: true });
    App.Next(Command.LOCALE_LOAD);
  },
  // After the language is known: the settings (they bring the login), then the launcher's own
  // update.
  Continue: function () {
    UI.Show({ headline: 'start.headline', detail: 'start.self', busy: true });
    App.Next(Command.PREFS_LOAD, 'false');
    Flow.Send(Command.LAUNCHER_UPDATE);
  },
  SetLanguage: function (language) {
    if (language === Texts.current) return;
    App.Send(Command.LOCALE_SAVE, language);
  },
  CheckForUpdates: function () {
    Flow.mode = '';
    Flow.Run('initial.checking', Command.INITIAL_CHECK);
  },
  FullCheck: function () {
    Flow.mode = '';
    Flow.restored = false;
    Flow.Run('full.checking', Command.FULL_CHECK);
  },
  Attributes: function () {
    Flow.InUpdateStep('attr.checking', Command.ATTRIBUTES, 'true');
  },
  ManualPatch: function () {
    var path = UI.el('manual-path').value.trim();
    if (!path) {
      UI.el('manual-path').focus();
      return;
    }
    UI.CloseDialogs();
    Flow.InUpdateStep('patch.manual', Command.PATCHES_APPLY_FILE, path);
  },
  // Runs a command of the update step, first bringing the update step back when another step
  // stands in the top slot.
  InUpdateStep: function (headline, id, argument) {
    Flow.mode = '';
    if (Flow.container === 'update') {
      Flow.Run(headline, id, argument);
      return;
    }
    Flow.pending = { headline: headline, id: id, argument: argument };
    Flow.Run('initial.checking', Command.INITIAL_CHECK);
  },
  // Shows a step running and starts it; callbacks call this too, so the command goes once the
  // program's call has returned.
  Run: function (headline, id, argument, options) {
    options = options || {};
    Progress.Reset();
    UI.Show({ headline: headline, detail: options.detail, busy: true,
              progress: Flow.HasProgress(id),
              buttons: options.noCancel ? [] : ['btn-cancel'] });
    Flow.Send(id, argument);
  },
  HasProgress: function (id) {
    return [Command.PATCHES_DOWNLOAD, Command.RIP_DOWNLOAD, Command.FULL_CHECK,
            Command.RIP_APPLY, Command.DOWNLOAD_LAUNCHER, Command.PORTAL_DOWNLOAD,
            Command.REPAIR_RETRY, Command.REPAIR_ABORT].indexOf(id) >= 0;
  },
  // Cancel: the running top step is released; nothing goes on until the player chooses.
  Cancel: function () {
    Flow.mode = '';
    Flow.pending = null;
    Flow.container = null;
    App.Send(Command.BREAK);
    UI.Rest({ headline: 'stopped.headline', detail: 'stopped.detail',
              buttons: ['btn-check', 'btn-full-check'] });
  },
  // The game step: the payment module's update first, then the play screen.
  Prepare: function () {
    Flow.mode = '';
    Flow.Run('game.preparing', Command.GAME_SET_READY);
  },
  Play: function () {
    var login = UI.el('login-name').value.trim();
    var password = UI.el('login-password').value;
    if (!login || !password) {
      UI.el('detail').textContent = T('login.missing');
      (login ? UI.el('login-password') : UI.el('login-name')).focus();
      return;
    }
    if (login.indexOf('<=>') >= 0) {
      UI.el('detail').textContent = T('login.badName');
      UI.el('login-name').focus();
      return;
    }
    UI.el('login-password').value = '';
    App.Send(Command.LOGIN, login);
    Flow.Run('game.starting', Command.GAME_RUN, login + '<=>' + password);
  },
  Ready: function (headline, detail) {
    var buttons = ['btn-play', 'btn-check'];
    if (Portal.Offered()) buttons = ['btn-portal-run', 'btn-play', 'btn-portal-skip', 'btn-check'];
    UI.Rest({ headline: headline || 'patch.upToDate',
              detail: detail || (Portal.Offered() ? 'portal.offer' : ''), kind: 'good',
              buttons: buttons });
  },
  GameScreen: function (detail) {
    UI.Rest({ headline: 'game.ready', detail: detail || 'game.readyDetail', login: true,
              buttons: ['btn-start', 'btn-future', 'btn-full-install', 'btn-back'] });
    (UI.el('login-name').value ? UI.el('login-password') : UI.el('login-name')).focus();
  },
  PortalRun: function () { Flow.Run('portal.starting', Command.PORTAL_RUN); },
  PortalSkip: function () {
    App.Send(Command.PORTAL_SKIP, String(Math.floor(Date.now() / 1000)));
    Portal.skipped = true;
    Flow.Ready();
  },
  Downloading: function () { return Flow.mode === 'future' ? 'future.downloading' : 'patch.downloading'; }
};

var Portal = {
  configured: false,
  until: 0,
  skipped: false,
  Offered: function () {
    return Portal.configured && !Portal.skipped && Date.now() / 1000 >= Portal.until;
  }
};

var Locale = {
  OnLoad: function (locale) {
    Texts.Use(locale);
    UI.Relabel();
    if (Flow.starting) {
      Flow.starting = false;
      Flow.Continue();
    }
  },
  // The main site, when the program names one: a link out of the window.
  SetMainSite: function (site) {
    var link = UI.el('site-link');
    var ok = /^https?:\/\/[^\s"'<>\\]+$/i.test(site) && site.length <= 512;
    link.hidden = !ok;
    link.setAttribute('href', ok ? 'OPEN_HREF:' + site : '#');
  }
};

var LauncherUpdate = {
  OnNoNeedUpdate: function () {
    UI.Show({ headline: 'start.headline', detail: 'start.override', busy: true });
    Flow.Send(Command.OVERRIDE);
  },
  OnDeleteTempDir: function () { UI.LogKey('start.removeTemp'); },
  OnNeedUpdate: function () { UI.Show({ headline: 'self.installing', busy: true }); },
  // The installed launcher starts with "/droptemp", which removes this temporary copy.
  OnUpdated: function () {
    UI.Show({ headline: 'self.updated', detail: 'self.starting', busy: true, kind: 'good' });
    App.Next(Command.RESTART_DROP_TEMP);
  },
  OnNotUpdated: function () {
    UI.Error('self.notUpdated', 'self.notUpdatedDetail',
             ['btn-launcher-retry', 'btn-launcher-update', 'btn-exit']);
  },
  OnLockedFiles: function () {
    UI.Error('self.locked', 'self.lockedDetail', ['btn-launcher-retry', 'btn-exit'],
             { items: Array.prototype.slice.call(arguments) });
  }
};

var GlobalOverride = {
  // The portal client's offer: on when the server switched it on, again after the player's
  // last "not now" has run out.
  OnSuccess: function (transition, until) {
    Portal.configured = Units.Number(transition) !== 0;
    Portal.until = Units.Number(until);
    Flow.CheckForUpdates();
  }
};

var LauncherDownload = {
  OnStartTorrentDownload: function () {},
  OnFinishTorrentDownload: function () {
    Flow.Run('fetch.files', Command.DOWNLOAD_LAUNCHER);
  },
  OnStartFilesDownload: function () {},
  OnFinishFilesDownload: function () {
    UI.Show({ headline: 'fetch.ready', detail: 'self.starting', busy: true, kind: 'good' });
    App.Next(Command.RUN_DOWNLOADED_LAUNCHER, '1');
  },
  OnDownloadCompleteTimeout: function () { UI.Notice('notice.finishing', null, true); },
  OnServerError: function (code) {
    UI.Error('fetch.failed', 'fetch.serverError', ['btn-launcher-update', 'btn-check'],
             { code: Units.Number(code) });
  },
  OnLogicError: function (code) {
    UI.Error('fetch.failed', 'fetch.logicError', ['btn-launcher-update', 'btn-check'],
             { code: Units.Number(code) });
  },
  OnTorrentError: function () {
    UI.Error('fetch.failed', 'fetch.torrentError', ['btn-launcher-update', 'btn-check']);
  }
};

var InitialCheck = {
  OnCheckRequest: function () { UI.Show({ headline: 'initial.interrupted', busy: true,
                                          buttons: ['btn-cancel'] }); },
  OnReadyToUpdate: function () {
    var pending = Flow.pending;
    Flow.pending = null;
    if (pending) Flow.Run(pending.headline, pending.id, pending.argument);
    else Flow.Run('patch.asking', Command.PATCHES_REQUEST);
  },
  // With "repair": a repair began and did not end, so files may still be damaged.
  OnNeedRepair: function (reason) {
    Flow.pending = null;
    UI.Error('initial.needRepair',
             reason === 'repair' ? 'initial.repairUnfinished' : 'initial.needRepairDetail',
             ['btn-full-check']);
  }
};

var Global = {
  // A coming update is asked for from the game step: what follows is about it.
  OnFutureUpdateState: function () {
    Flow.mode = 'future';
    UI.Show({ headline: 'future.asking', busy: true, buttons: ['btn-cancel'] });
  }
};

var Patching = {
  OnRequest: function (version) {
    Flow.version = version;
    UI.el('version').textContent = T('patch.installed', { version: version });
  },
  OnResponse: function (futureKnown) {
    if (Flow.mode === 'future') {
      Flow.mode = '';
      Flow.GameScreen('future.none');
      return;
    }
    Flow.Ready('patch.upToDate', futureKnown === 'true' ? 'patch.futureKnown' : '');
  },
  // The answer flag, then one version name per patch.
  OnAnswer: function (flag) {
    var patches = Array.prototype.slice.call(arguments, 1);
    var items = patches.map(function (name) { return ['items.version', { name: name }]; });
    if (Flow.mode === 'future') {
      UI.Rest({ headline: 'future.available', detail: 'future.availableDetail', items: items,
                buttons: ['btn-future-download', 'btn-back'] });
      return;
    }
    UI.Rest({ headline: 'patch.available', detail: 'patch.count',
              values: { count: patches.length }, items: items,
              buttons: ['btn-update', 'btn-check'] });
  },
  OnUpdateLauncher: function () {
    UI.Rest({ headline: 'patch.launcherNeeded', detail: 'patch.launcherNeededDetail',
              buttons: ['btn-launcher-update'] });
  },
  OnServerError: function (code) {
    var back = Flow.mode === 'future' ? ['btn-future', 'btn-back'] : ['btn-check'];
    UI.Error('patch.serverError', 'patch.serverErrorDetail', back, { code: Units.Number(code) });
  },
  OnLogicError: function (code) {
    var back = Flow.mode === 'future' ? ['btn-future', 'btn-back'] : ['btn-check'];
    UI.Error('patch.logicError', 'patch.logicErrorDetail', back, { code: Units.Number(code) });
  },
  OnDownloadStart: function () {
    if (!UI.busy) UI.Show({ headline: Flow.Downloading(), busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnDownloadComplete: function () {
    if (Flow.mode === 'future') {
      Flow.mode = '';
      UI.Rest({ headline: 'future.downloaded', detail: 'future.downloadedDetail', kind: 'good',
                login: true, buttons: ['btn-start', 'btn-back'] });
      return;
    }
    UI.Rest({ headline: 'patch.downloaded', detail: 'patch.downloadedDetail', kind: 'good',
              buttons: ['btn-install'] });
  },
  OnDownloadCompleteTimeout: function () { UI.Notice('notice.finishing', null, true); },
  OnTorrentError: function () {
    var back = Flow.mode === 'future' ? ['btn-future', 'btn-back'] : ['btn-check'];
    UI.Error('patch.torrentError', 'patch.torrentErrorDetail', back);
  }
};

var Downloader = {
  // Percent, bytes done, bytes in all, download rate, upload rate, bytes uploaded.
  OnProgress: function (percent, done, total, downRate, upRate, uploaded) {
    var state = Progress.state;
    state.percent = Math.max(0, Math.min(100, Units.Number(percent)));
    state.done = Math.max(0, Number(done) || 0);
    state.total = Math.max(0, Number(total) || 0);
    state.rate = Math.max(0, Units.Number(downRate));
    if (state.rate > 0 && UI.notice && UI.notice.key === 'notice.stalled') UI.Notice(null);
    Progress.Render();
  },
  // Five strings per source: address, downloaded, download rate, uploaded, upload rate.
  OnPeersInfo: function () {
    Progress.state.sources = Math.floor(arguments.length / 5);
    if (Progress.state.sources > 0 && UI.notice && UI.notice.key === 'notice.stalled')
      UI.Notice(null);
    Progress.Render();
  },
  OnChecking: function () { UI.LogKey('notice.checking'); },
  OnConnecting: function () { UI.LogKey('notice.connecting'); },
  OnPeersLost: function () { UI.Notice('notice.stalled', null, true); },
  OnUncorrectableError: function () {
    UI.Error('download.failed', 'download.failedDetail', Flow.AfterFailure());
  }
};

// The buttons that lead on after a failed step of the current kind.
Flow.AfterFailure = function () {
  if (Flow.mode === 'future' || Flow.mode === 'full') return ['btn-back'];
  if (Flow.mode === 'repair') return ['btn-full-check'];
  return ['btn-check'];
};

var Launcher = {
  OnDiskSpaceError: function () {
    UI.Error('disk.full', 'disk.fullDetail', Flow.AfterFailure());
  },
  OnAccessRightsError: function () {
    UI.Error('access.denied', 'access.deniedDetail',
             Flow.mode === '' ? ['btn-attributes', 'btn-check'] : Flow.AfterFailure());
  },
  OnOBdiagRunError: function (text) {
    UI.Notice('diag.failed', { text: String(text).substring(0, 300) }, false);
  },
  // Command 7835's echo: this page has no frame that loads anything.
  OnFrameLoad: function (argument) {},
  SetLogin: function (login) {
    var field = UI.el('login-name');
    if (field && !field.value) field.value = String(login).trim().substring(0, 64);
  }
};

var FastCheck = {
  Run: function () { UI.Show({ headline: 'quick.checking', busy: true, buttons: ['btn-cancel'] }); },
  OnSuccess: function () { Flow.Ready('quick.ok'); },
  OnFail: function () { UI.Error('quick.failed', 'quick.failedDetail', ['btn-full-check']); }
};

// Four strings per damaged file: path, size, checker code, index.
function DamagedPaths(list) {
  var paths = [];
  for (var i = 0; i + 3 < list.length; i += 4) paths.push(String(list[i]));
  return paths;
}
function StillDamaged(list) {
  var paths = [];
  for (var i = 0; i + 3 < list.length; i += 4) {
    if (Units.Number(list[i + 2]) !== 0) paths.push(String(list[i]));
  }
  return paths;
}

var FullCheck = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'full.checking', busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnProgress: function (percent) { Progress.Percent(percent); },
  OnSuccess: function () {
    Flow.restored = false;
    Flow.Ready('full.ok');
  },
  OnComplete: function () {
    var paths = DamagedPaths(arguments);
    Flow.restored = false;
    UI.Rest({ headline: 'full.damaged', detail: 'full.damagedDetail',
              values: { count: paths.length }, kind: 'error', items: paths,
              buttons: ['btn-repair', 'btn-check'] });
  },
  OnSystemCrash: function () {
    UI.Error('full.systemCrash', 'full.systemCrashDetail', ['btn-launcher-update'],
             { items: DamagedPaths(arguments) });
  },
  OnFailGameVersion: function () {
    UI.Error('full.noVersion', 'full.noVersionDetail', ['btn-restore']);
  }
};

var Repair = {
  OnRequest: function () {},
  OnAnswer: function () {
    if (Flow.mode === 'full') Flow.Run('game.fullDownloading', Command.RIP_DOWNLOAD);
    else if (Flow.mode === 'repair') Flow.Run('repair.downloading', Command.RIP_DOWNLOAD);
  },
  // Only the version file was restored: the files may still be the old version's, so all of
  // them are checked against it, and what differs is offered for repair.
  OnGameVersionRepaired: function () {
    Flow.mode = '';
    Flow.restored = true;
    Progress.Reset();
    UI.Show({ headline: 'repair.restored', detail: 'full.checkingRestored', busy: true,
              progress: true, kind: 'good', buttons: ['btn-cancel'] });
    Flow.Send(Command.FULL_CHECK);
  },
  OnDownloadStart: function () {},
  OnDownloadComplete: function () {
    if (Flow.mode === 'full') {
      UI.Rest({ headline: 'game.fullDownloaded', detail: 'game.fullDownloadedDetail',
                kind: 'good', buttons: ['btn-full-finish', 'btn-back'] });
      return;
    }
    Flow.Run('repair.applying', Command.RIP_APPLY);
  },
  OnApply: function () {},
  OnProgress: function (percent) { Progress.Percent(percent); },
  OnLockedFile: function (from, to) {
    UI.Show({ headline: 'repair.locked', detail: 'repair.lockedDetail', kind: 'error',
              items: [to || from], buttons: ['btn-retry-locked', 'btn-skip-locked'] });
  },
  OnSuccess: function () {
    Flow.mode = '';
    // A repair that left a file damaged has failed, whatever it reported.
    var left = StillDamaged(arguments);
    if (left.length) {
      UI.Error('repair.failed', 'repair.failedFiles', ['btn-full-check'], { items: left });
      return;
    }
    Flow.Ready('repair.done');
  },
  // The code (1 no disk space, 2 stopped, else some files failed), then the files.
  OnFail: function (code) {
    Flow.mode = '';
    var reasons = { '1': 'repair.failedDisk', '2': 'repair.failedStopped' };
    UI.Error('repair.failed', reasons[code] || 'repair.failedFiles', ['btn-full-check'],
             { items: StillDamaged(Array.prototype.slice.call(arguments, 1)),
               code: Units.Number(code) });
  },
  OnLauncherRepair: function () {
    Flow.mode = '';
    UI.Error('repair.launcher', 'repair.launcherDetail', ['btn-launcher-update']);
  },
  OnServerError: function (code) {
    UI.Error('repair.serverError', 'repair.serverErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnLogicError: function (code) {
    UI.Error('repair.logicError', 'repair.logicErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnSaveError: function () {
    UI.Error('repair.saveError', 'repair.saveErrorDetail', ['btn-attributes', 'btn-full-check']);
  },
  OnError: function () { UI.Error('repair.error', 'repair.errorDetail', Flow.AfterFailure()); }
};

var CheckAttributes = {
  OnStartChecking: function () {
    if (!UI.busy) UI.Show({ headline: 'attr.checking', busy: true, buttons: ['btn-cancel'] });
  },
  OnSuccessChecking: function () { Flow.Ready('attr.ok'); },
  OnFailedChecking_ResetAttrError: function () {
    UI.Error('attr.failed', 'attr.failedDetail', ['btn-attributes', 'btn-check'],
             { items: Array.prototype.slice.call(arguments) });
  },
  OnFailedChecking_UnknownError: function () {
    UI.Error('attr.unknown', 'attr.unknownDetail', ['btn-attributes', 'btn-check']);
  }
};

var CheckFullVersion = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'fullVersion.checking', busy: true,
                            buttons: ['btn-cancel'] });
  },
  OnSuccess: function () { Flow.Ready('fullVersion.ok'); },
  OnComplete: function () {
    UI.Error('fullVersion.failed', 'fullVersion.failedDetail', ['btn-full-check', 'btn-check']);
  }
};

var Game = {
  OnEpayCheck: function (authKeyLength) {
    Flow.authKeyLength = Units.Number(authKeyLength);
    App.Next(Command.EPAY_AUTOUPDATE);
  },
  // With an auth key from the command line the game needs no login.
  OnReady: function (authKeyLength) {
    Flow.authKeyLength = Units.Number(authKeyLength);
    if (Flow.authKeyLength > 0) {
      Flow.Run('game.starting', Command.GAME_RUN, '');
      return;
    }
    Flow.GameScreen();
  },
  OnPreRun: function () {
    UI.Show({ headline: 'game.starting', detail: 'game.preRun', busy: true });
  },
  OnRun: function () {
    UI.Rest({ headline: 'game.running', detail: 'game.runningDetail', kind: 'good',
              buttons: ['btn-future', 'btn-full-install', 'btn-check'] });
  },
  OnStartError: function (code) {
    var number = Units.Number(code);
    var detail = number === -200 ? 'game.startErrorPlugin'
        : number === -1 ? 'game.startErrorEnded' : 'game.startErrorDetail';
    UI.Error('game.startError', detail, ['btn-play', 'btn-full-check'], { code: number });
  },
  OnLvConnectFail: function () { UI.LogKey('game.lvConnectFail'); },
  OnLvConnectionLost: function () { UI.LogKey('game.lvConnectionLost'); },
  OnDownloading: function (value, count) { UI.LogKey('game.downloading', { value: value }); },
  OnDownloadingFinished: function () { UI.LogKey('game.downloadingFinished'); },
  ExitGame: function () {
    Flow.mode = '';
    Flow.Ready('game.fullInstalled');
  },
  FullInstallationFailed: function () {
    UI.Error('game.fullFailed', 'game.fullFailedDetail', ['btn-full-finish', 'btn-back']);
  }
};

// The portal client: started (3700), its installer downloaded (3701) and run (3702).
var SysLVRun = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'portal.starting', busy: true, buttons: ['btn-cancel'] });
  },
  OnReady: function () {
    UI.Rest({ headline: 'portal.ready', detail: 'portal.readyDetail', kind: 'good',
              buttons: ['btn-check'] });
  },
  // 2 not installed, 3 not up in time, 4 could not be started.
  OnStartStateError: function (code) {
    var number = Units.Number(code);
    if (number === 2) {
      UI.Rest({ headline: 'portal.missing', detail: 'portal.missingDetail',
                buttons: ['btn-portal-download', 'btn-portal-skip'] });
      return;
    }
    UI.Error(number === 3 ? 'portal.timeout' : 'portal.notStarted', 'portal.notStartedDetail',
             ['btn-portal-run', 'btn-portal-skip'], { code: number });
  }
};

var SysLVDownload = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'portal.downloading', busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnComplete: function () {
    UI.Rest({ headline: 'portal.downloaded', detail: 'portal.downloadedDetail', kind: 'good',
              buttons: ['btn-portal-install', 'btn-portal-skip'] });
  },
  OnAbort: function () {
    UI.Rest({ headline: 'portal.aborted', buttons: ['btn-portal-download', 'btn-portal-skip'] });
  },
  OnServerError: function (code) {
    UI.Error('portal.serverError', 'portal.tryAgain', ['btn-portal-download', 'btn-portal-skip'],
             { code: Units.Number(code) });
  },
  OnLogicError: function (code) {
    UI.Error('portal.logicError', 'portal.tryAgain', ['btn-portal-download', 'btn-portal-skip'],
             { code: Units.Number(code) });
  }
};

var SysLVInstall = {
  OnStart: function () {
    UI.Show({ headline: 'portal.installing', detail: 'portal.installingDetail', busy: true });
  },
  OnReady: function () {
    UI.Rest({ headline: 'portal.installed', detail: 'portal.installedDetail', kind: 'good',
              buttons: ['btn-portal-run', 'btn-portal-skip'] });
  },
  // 2 the installer is missing, 4 it could not be started, 5 it still runs.
  OnStartStateError: function (code) {
    var number = Units.Number(code);
    if (number === 2) {
      UI.Error('portal.installerMissing', 'portal.installerMissingDetail',
               ['btn-portal-download', 'btn-portal-skip'], { code: number });
    } else if (number === 5) {
      UI.Error('portal.installerRunning', 'portal.installingDetail',
               ['btn-portal-install', 'btn-portal-skip'], { code: number });
    } else {
      UI.Error('portal.installFailed', 'portal.notStartedDetail',
               ['btn-portal-install', 'btn-portal-skip'], { code: number });
    }
  }
};

// The settings: the program sends each field as (current, default) and then the display modes;
// it takes the eleven fields back joined by ":". Resolution, full screen and mute are edited;
// the other fields go back as they came. The speed limit is the download channel (command 12),
// kept for this run only.
var Prefs = {
  kFields: 11,
  values: null,
  OnLoad: function () {
    var list = Array.prototype.slice.call(arguments);
    if (list.length < Prefs.kFields * 2) {
      UI.LogKey('settings.unreadable');
      return;
    }
    Prefs.values = [];
    for (var i = 0; i < Prefs.kFields; ++i) Prefs.values.push(list[i * 2]);
    var select = UI.el('set-resolution');
    while (select.firstChild) select.removeChild(select.firstChild);
    list.slice(Prefs.kFields * 2, Prefs.kFields * 2 + 200).forEach(function (mode, index) {
      var option = document.createElement('option');
      option.value = String(index);
      option.textContent = mode;
      select.appendChild(option);
    });
    select.value = String(Units.Number(Prefs.values[4]));
    UI.el('set-fullscreen').checked = Prefs.values[2] === '1';
    UI.el('set-mute').checked = Prefs.values[1] === '1';
    UI.el('btn-settings-save').disabled = false;
    UI.el('btn-settings-reset').disabled = false;
    UI.Log('');
    UI.status = null;
  },
  Save: function () {
    if (!Prefs.values) return;
    var values = Prefs.values.slice();
    values[1] = UI.el('set-mute').checked ? '1' : '0';
    values[2] = UI.el('set-fullscreen').checked ? '1' : '0';
    values[4] = String(Units.Number(UI.el('set-resolution').value));
    App.Send(Command.PREFS_APPLY, values.join(':'));
    var rate = Math.max(1, Units.Number(UI.el('set-limit-rate').value));
    App.Send(Command.CHANNEL, UI.el('set-limit').checked ? 'true:' + rate : 'false');
  },
  Reset: function () { App.Send(Command.PREFS_RESET); },
  OnApply: function () {
    UI.CloseDialogs();
    UI.LogKey('settings.saved');
  },
  OnReset: function () {
    UI.CloseDialogs();
    UI.LogKey('settings.wasReset');
  },
  // No display mode to offer; with a cause, the settings could not be saved (the dialog stays
  // open for another try).
  OnError: function (cause) {
    if (cause !== undefined) {
      UI.LogKey('settings.saveFailed', { cause: String(cause).substring(0, 200) });
      return;
    }
    UI.el('btn-settings-save').disabled = true;
    UI.LogKey('settings.noModes');
  }
};

['Locale', 'LauncherUpdate', 'GlobalOverride', 'LauncherDownload', 'InitialCheck', 'Global',
 'Patching', 'Downloader', 'Launcher', 'FastCheck', 'FullCheck', 'Repair', 'CheckAttributes',
 'CheckFullVersion', 'Game', 'SysLVRun', 'SysLVDownload', 'SysLVInstall', 'Prefs'
].forEach(function (name) {
  App.Register(name, window[name]);
});
