// The page side of the launcher's channel, and what every screen shares. Commands go to the
// program as "app:NNN@argument" texts in a "launcher-app" event; the program calls MessageProc
// with [callback, args...]. The command numbers (`Command`) and the settings fields' order
// (`PrefsField`) are made at build time from the program's own lists (commands.js).
//
// Everything the program hands over is data: it is only ever put into the page as text
// (textContent, value), never as markup. Every text the player reads comes from the language
// tables (texts-*.js); the markup names keys only (data-text, data-title, data-label,
// data-placeholder).
//
// The main window's page is split by screen family, each file owning its state, its callbacks
// and its buttons: this file (the channel, the language tables, the screen, the steps' order),
// update.js (update and download), checks.js (checks and repair), game.js (game start and full
// image), portal.js (the portal client) and settings.js (settings and tools). firewall.js builds
// the firewall windows. This file calls nothing of the later ones: they plug into the hooks
// below (UI.AfterShow, UI.Keep, Flow.Offer, App.Handle).
//
// Element ids that tests and tools rely on (keep them stable):
//   caption:   btn-minimize, btn-close, site-link, demo-badge
//   screen:    headline, detail, error-code, version, items, notice, notice-text, progress,
//              bar-fill, progress-percent, progress-bytes, progress-speed, progress-sources,
//              progress-left, actions (its buttons btn-*), login, login-name, login-password
//   toolbar:   btn-tool-quick-check, btn-tool-full-check, btn-tools, btn-settings, btn-lang-*
//   tools:     tools, btn-tool-attributes, btn-tool-full-version, btn-tool-manual,
//              btn-tool-firewall, btn-tool-diag, btn-tool-portal, btn-tool-restart,
//              btn-tool-exit, btn-tools-close
//   settings:  settings, set-resolution, set-fullscreen, set-mute, set-limit, set-limit-rate,
//              set-full-background, settings-error, btn-settings-save, btn-settings-reset,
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
  // The program's callbacks by their full name ("Module.Event", or a bare name): each file
  // names the ones it answers. A handler gets the call's strings as one list, never spread
  // into arguments: a list of a million strings must not meet the script's stack.
  callbacks: {},
  Handle: function (module, table) {
    Object.keys(table).forEach(function (event) {
      var name = module ? module + '.' + event : event;
      if (Object.prototype.hasOwnProperty.call(App.callbacks, name))
        console.error('callback ' + name + ' is answered twice');
      App.callbacks[name] = table[event];
    });
  },
  // A fault of the page itself: the cause goes to the program's log (the engine's console is
  // written there, with this text's file and line), the player reads a plain sentence.
  Fault: function (where, error) {
    var text = error && error.message !== undefined ? error.message : String(error);
    var place = '';
    var stack = error && typeof error.stack === 'string' ? error.stack.split('\n')[0] : '';
    var at = /([^\s@()]+\.js):(\d+)(?::\d+)?\)?$/.exec(stack);
    if (at) place = ' (' + at[1].replace(/^.*\//, '') + ':' + at[2] + ')';
    if (window.console) console.error(where + ': ' + text + place);
    if (window.UI && UI.ready) UI.LogKey('error.page');
  }
};

// A fault outside the callbacks: the program logs the engine's errors with their file and
// line; the player reads the plain sentence.
window.addEventListener('error', function () { if (window.UI && UI.ready) UI.LogKey('error.page'); });
window.addEventListener('unhandledrejection', function () {
  if (window.UI && UI.ready) UI.LogKey('error.page');
});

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
  Has: function (key) {
    return Object.prototype.hasOwnProperty.call(Texts.tables[Texts.current] || {}, key) ||
           Object.prototype.hasOwnProperty.call(Texts.tables.en || {}, key);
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
  // Fills every element that names a key: data-text for its text, data-title for its tooltip
  // and accessible name, data-label for its accessible name alone, data-placeholder for the
  // hint inside an empty field.
  Apply: function (root) {
    Array.prototype.forEach.call(root.querySelectorAll('[data-text]'), function (node) {
      node.textContent = Texts.Get(node.getAttribute('data-text'));
    });
    Array.prototype.forEach.call(root.querySelectorAll('[data-title]'), function (node) {
      var text = Texts.Get(node.getAttribute('data-title'));
      node.title = text;
      node.setAttribute('aria-label', text);
    });
    Array.prototype.forEach.call(root.querySelectorAll('[data-label]'), function (node) {
      node.setAttribute('aria-label', Texts.Get(node.getAttribute('data-label')));
    });
    Array.prototype.forEach.call(root.querySelectorAll('[data-placeholder]'), function (node) {
      node.placeholder = Texts.Get(node.getAttribute('data-placeholder'));
    });
  }
};
function T(key, values) { return Texts.Get(key, values); }

// A system error the program passes on (an errno number, or the C library's English text of
// one) as a sentence in the page's language; anything else as a plain sentence, never as it
// came.
var SystemError = {
  kEnglish: {
    'Operation not permitted': 1, 'No such file or directory': 2, 'Input/output error': 5,
    'Exec format error': 8, 'Cannot allocate memory': 12, 'Permission denied': 13,
    'File exists': 17, 'Not a directory': 20, 'Is a directory': 21,
    'No space left on device': 28, 'Read-only file system': 30, 'File name too long': 36,
    'Disk quota exceeded': 122
  },
  Key: function (cause) {
    var text = String(cause === undefined ? '' : cause).trim();
    if (/^\d{1,4}$/.test(text) && Texts.Has('syserr.' + Number(text))) return 'syserr.' + Number(text);
    var found = null;
    Object.keys(SystemError.kEnglish).forEach(function (english) {
      if (!found && text.indexOf(english) >= 0) found = 'syserr.' + SystemError.kEnglish[english];
    });
    return found || 'syserr.other';
  },
  Text: function (cause) { return T(SystemError.Key(cause)); }
};

// The program asks whether the page is there; the answer must come before the call returns.
// A page that the window loaded again after its engine ended gets what it last kept (UI.Keep)
// and shows the step that still runs, without starting anything.
function AppReady(args) {
  App.Send(Command.JAVA_SCRIPT_READY);
  if (!window.UI || !UI.Init()) return;
  if (args[0] !== undefined && UI.Restore(args[0])) return;
  Flow.Start();
}

App.Handle('', {
  AppReady: AppReady,
  OnWindowActiveStateChanged: function ([active]) {
    document.body.classList.toggle('inactive', active !== '1');
  }
});

function MessageProc(args) {
  var list = args && typeof args.toArray === 'function' ? args.toArray() : [];
  var name = String(list[0]);
  var handler = Object.prototype.hasOwnProperty.call(App.callbacks, name) ? App.callbacks[name]
                                                                        : null;
  if (typeof handler !== 'function') {
    if (window.console) console.warn('not handled: ' + name.substring(0, 80));
    return;
  }
  var strings = new Array(list.length - 1);
  for (var i = 1; i < list.length; ++i) strings[i - 1] = String(list[i]);
  try {
    handler(strings);
  } catch (error) {
    App.Fault(name.substring(0, 80), error);
  }
}

document.addEventListener('DOMContentLoaded', function () { Texts.Apply(document); });

// ---------------------------------------------------------------------------------------------
// The main window's page. Nothing below runs on the firewall pages, which have no headline.

// Which top step each command leaves in the program's top slot. Commands of the update step
// (30, 45, 500, 3000, 3001) reach the program only while that step is there.
var Containers = {};
Containers[Command.LAUNCHER_UPDATE] = 'self';
Containers[Command.OVERRIDE_PROCESS] = 'override';
Containers[Command.FAST_CHECK_RUN] = 'quick';
Containers[Command.FULL_CHECK_RUN] = 'repair';
Containers[Command.GAME_SET_READY] = 'game';
Containers[Command.INITIAL_CHECK] = 'update';
Containers[Command.NEW_LAUNCHER] = 'launcher';
Containers[Command.RUN_SYS_LV] = 'portal';
Containers[Command.APP_BREAK] = null;

var UI = {
  kMaxItems: 200,    // list lines drawn at once; more come as the list scrolls
  kKeptItems: 200,   // list lines a kept screen carries
  ready: false,
  clicks: {},
  afterShow: [],
  keepers: {},
  named: {},
  el: function (id) { return document.getElementById(id); },
  // Each screen family names what its buttons do.
  OnClick: function (table) {
    Object.keys(table).forEach(function (id) { UI.clicks[id] = table[id]; });
  },
  // `hook(screen, changed)` runs after every screen is drawn (a family's own panel follows
  // it); `changed` when the screen is a new one.
  AfterShow: function (hook) { UI.afterShow.push(hook); },
  // A screen that a family builds (`make(options)` gives it), for the others to show by name.
  Named: function (name, make) { UI.named[name] = make; },
  ShowNamed: function (name, options) { UI.Rest(UI.named[name](options || {})); },
  // What a family keeps across a new document of the page: `save()` gives a plain object,
  // `restore(object)` takes it back.
  Keep: function (name, keeper) { UI.keepers[name] = keeper; },

  Init: function () {
    if (!UI.el('headline')) return false;
    if (UI.ready) return true;
    UI.ready = true;
    Texts.Use(Texts.current);
    Object.keys(UI.clicks).forEach(function (id) {
      var node = UI.el(id);
      if (!node) return;
      node.addEventListener('click', function (event) {
        event.preventDefault();
        if (node.disabled) return;
        UI.clicks[id]();
      });
    });
    // No form ever submits: a submission would take the window away from its page. Enter in a
    // field does what the form's main button does (data-submit names it), or nothing.
    var submit = function (form) {
      var main = form && UI.el(form.getAttribute('data-submit') || '');
      if (main && !main.disabled && !main.hidden && UI.clicks[main.id]) UI.clicks[main.id]();
    };
    document.addEventListener('submit', function (event) {
      event.preventDefault();
      submit(event.target);
    }, true);
    document.addEventListener('keydown', function (event) {
      var field = event.target;
      if (event.key !== 'Enter' || !field || !/^(INPUT|SELECT)$/.test(field.tagName)) return;
      event.preventDefault();
      if (field.form) submit(field.form);
    }, true);
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && UI.OpenDialog()) UI.CloseDialogs();
    });
    // Tab stays inside an open dialog.
    document.addEventListener('focusin', function (event) {
      var dialog = UI.OpenDialog();
      if (dialog && !dialog.contains(event.target)) UI.FocusFirst(dialog);
    });
    UI.el('items').addEventListener('scroll', UI.MoreItems);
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
  // headline and detail keys with their values, the action buttons to show in their order (the
  // first is the screen's main action), `focus` the field that takes the keys instead of the
  // main action, and with `busy` a running step. A screen that is not busy is where the page
  // rests; its main action (or its field) has the focus, so Enter takes it.
  Show: function (screen) {
    var changed = screen !== UI.current;
    UI.current = screen;
    // The status line and the notice belong to the screen they were said on.
    if (changed) {
      UI.status = null;
      UI.notice = null;
      UI.items = screen.items || [];
    }
    UI.Render(changed);
    UI.SetBusy(!!screen.busy);
    if (!UI.OpenDialog()) UI.FocusMain();
    UI.Save();
  },
  Main: function () {
    var screen = UI.current;
    if (!screen || screen.busy) return null;
    var id = (screen.buttons || [])[0];
    return id ? UI.el(id) : null;
  },
  FocusMain: function () {
    var screen = UI.current || {};
    var target = screen.focus && !screen.busy ? UI.el(screen.focus) : UI.Main();
    if (target) target.focus();
    else if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  },
  // `changed`: a new screen, not the same one again (in another language, say).
  Render: function (changed) {
    var screen = UI.current || { headline: 'start.headline' };
    UI.el('headline').textContent = T(screen.headline, screen.values);
    UI.el('detail').textContent = screen.detail ? T(screen.detail, screen.values) : '';
    var code = UI.el('error-code');
    code.hidden = screen.code === undefined;
    code.textContent = screen.code === undefined ? '' : T('error.code', { code: screen.code });
    document.body.classList.toggle('error', screen.kind === 'error');
    document.body.classList.toggle('good', screen.kind === 'good');
    var actions = UI.el('actions');
    var buttons = screen.buttons || [];
    var main = UI.Main();
    Array.prototype.forEach.call(actions.children, function (button) {
      button.hidden = buttons.indexOf(button.id) < 0;
      button.classList.toggle('main', button === main || (!!screen.focus && button.id === buttons[0]));
    });
    // The row shows the buttons in the screen's order, the main action first.
    buttons.forEach(function (id) { if (UI.el(id)) actions.appendChild(UI.el(id)); });
    UI.el('progress').hidden = !screen.progress;
    UI.el('login').hidden = !screen.login;
    UI.RenderItems();
    UI.ShowNotice();
    UI.el('status').textContent = UI.status ? T(UI.status.key, UI.status.values) : '';
    UI.afterShow.forEach(function (hook) { hook(screen, !!changed); });
  },
  // Back to the last resting screen.
  Back: function () {
    if (UI.rest) UI.Show(UI.rest);
    else Flow.Ready();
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
  // While a step runs, the checks and tools that would start another wait for it; the settings
  // stay open to the player.
  SetBusy: function (busy) {
    UI.busy = busy;
    ['btn-tool-quick-check', 'btn-tool-full-check', 'btn-tool-attributes',
     'btn-tool-full-version', 'btn-tool-manual', 'btn-tool-portal'].forEach(function (id) {
      if (UI.el(id)) UI.el(id).disabled = busy;
    });
    document.documentElement.setAttribute('data-busy', String(busy));
    if (!busy) document.documentElement.setAttribute('data-settled', 'true');
  },
  // Items are plain strings (paths, shown as they are) or [key, values] pairs. A long list is
  // drawn in pieces: the next piece when the player scrolls near the end of what is drawn.
  RenderItems: function () {
    var list = UI.el('items');
    while (list.firstChild) list.removeChild(list.firstChild);
    UI.drawn = 0;
    UI.MoreItems();
    list.hidden = UI.items.length === 0 && !(UI.current && UI.current.itemsMore);
    // A list that the player may read is reached and scrolled with the keys.
    list.tabIndex = list.hidden ? -1 : 0;
  },
  MoreItems: function () {
    var list = UI.el('items');
    var items = UI.items || [];
    if (UI.drawn > 0 && list.scrollTop + list.clientHeight < list.scrollHeight - 40) return;
    if (UI.drawn >= items.length && UI.drawn > 0) return;
    var more = list.lastChild && list.lastChild.classList.contains('more') ? list.lastChild : null;
    if (more) list.removeChild(more);
    var end = Math.min(items.length, UI.drawn + UI.kMaxItems);
    for (var i = UI.drawn; i < end; ++i) {
      var node = document.createElement('li');
      node.textContent = Array.isArray(items[i]) ? T(items[i][0], items[i][1]) : items[i];
      list.appendChild(node);
    }
    UI.drawn = end;
    var left = items.length - end + ((UI.current && UI.current.itemsMore) || 0);
    if (left > 0) {
      var line = document.createElement('li');
      line.className = 'more';
      line.textContent = T('items.more', { count: left });
      list.appendChild(line);
    }
  },
  // A notice above the screen (a stalled download and the like); null hides it. The screen's
  // own Cancel stays the one way to stop the step.
  Notice: function (key, values) {
    UI.notice = key ? { key: key, values: values } : null;
    UI.ShowNotice();
    UI.Save();
  },
  ShowNotice: function () {
    UI.el('notice').hidden = !UI.notice;
    UI.el('notice-text').textContent = UI.notice ? T(UI.notice.key, UI.notice.values) : '';
  },
  // The status line under the screen, until the screen changes.
  LogKey: function (key, values) {
    UI.status = { key: key, values: values };
    UI.el('status').textContent = T(key, values);
    UI.Save();
  },
  // A status line that named a passing state (one of `keys`) is taken back once that state
  // is over; any other line stays.
  UnlogKey: function (keys) {
    if (!UI.status || keys.indexOf(UI.status.key) < 0) return;
    UI.status = null;
    UI.el('status').textContent = '';
    UI.Save();
  },

  OpenDialog: function () {
    var open = null;
    ['tools', 'settings'].forEach(function (id) { if (!UI.el(id).hidden) open = UI.el(id); });
    return open;
  },
  FocusFirst: function (dialog) {
    var first = dialog.querySelector('button:not([disabled]):not([hidden]), input:not([disabled]), select');
    if (first) first.focus();
  },
  // A dialog is the only thing the player and assistive technology reach while it is open:
  // what lies behind it is inert.
  ShowDialog: function (id) {
    UI.CloseDialogs();
    UI.focusBefore = document.activeElement;
    UI.el(id).hidden = false;
    UI.el(id).scrollTop = 0;
    document.body.classList.add('dialog-open');
    ['caption', 'content'].forEach(function (part) { UI.el(part).inert = true; });
    UI.FocusFirst(UI.el(id));
  },
  // Focus goes back where it was, or to the screen's main action when that has gone meanwhile.
  CloseDialogs: function () {
    var wasOpen = !!UI.OpenDialog();
    UI.el('tools').hidden = true;
    UI.el('settings').hidden = true;
    document.body.classList.remove('dialog-open');
    ['caption', 'content'].forEach(function (part) { UI.el(part).inert = false; });
    if (!wasOpen) return;
    var before = UI.focusBefore;
    if (before && document.contains(before) && before.getClientRects().length > 0) before.focus();
    else UI.FocusMain();
  },

  // Everything in the current language again, the notice and the status line included.
  Relabel: function () {
    Texts.Apply(document);
    UI.Languages();
    UI.Render();
    UI.Save();
  },

  // What the page shows and what each family keeps, handed to the window after every change,
  // so that a page loaded again after its engine ended comes back where it was.
  Save: function () {
    if (!UI.ready || UI.restoring) return;
    var kept = { lang: Texts.current, families: {} };
    Object.keys(UI.keepers).forEach(function (name) {
      kept.families[name] = UI.keepers[name].save();
    });
    document.dispatchEvent(new CustomEvent('launcher-keep', { detail: JSON.stringify(kept) }));
  },
  Restore: function (text) {
    var kept;
    try {
      kept = JSON.parse(text);
    } catch (error) {
      return false;
    }
    if (!kept || typeof kept !== 'object' || !kept.families) return false;
    UI.restoring = true;
    try {
      Texts.Use(kept.lang);
      Object.keys(UI.keepers).forEach(function (name) {
        if (kept.families[name]) UI.keepers[name].restore(kept.families[name]);
      });
    } catch (error) {
      App.Fault('restore', error);
    }
    UI.restoring = false;
    UI.Languages();
    UI.Show(UI.current || { headline: 'start.headline', busy: true });
    return true;
  }
};

// A screen as it is kept: its list cut to what a player reads at once, with the count of the
// rest.
UI.KeptScreen = function (screen) {
  if (!screen) return null;
  var copy = {};
  Object.keys(screen).forEach(function (key) { copy[key] = screen[key]; });
  var items = screen.items || [];
  if (items.length > UI.kKeptItems) {
    copy.items = items.slice(0, UI.kKeptItems);
    copy.itemsMore = (screen.itemsMore || 0) + items.length - UI.kKeptItems;
  }
  return copy;
};
UI.Keep('ui', {
  save: function () {
    return { current: UI.KeptScreen(UI.current), rest: UI.KeptScreen(UI.rest),
             restIsCurrent: UI.rest === UI.current, notice: UI.notice, status: UI.status };
  },
  restore: function (kept) {
    UI.current = kept.current || null;
    UI.rest = kept.restIsCurrent ? UI.current : kept.rest || null;
    UI.items = (UI.current && UI.current.items) || [];
    // Shown again as the same screen, so its notice and status line stay.
    UI.notice = kept.notice || null;
    UI.status = kept.status || null;
  }
});

// Sizes, rates and times, in the current language's units and with its decimal mark.
var Units = {
  Decimal: function (value, digits) {
    return value.toFixed(digits).replace('.', T('unit.decimal'));
  },
  Bytes: function (count) {
    var units = Texts.Raw('unit.bytes');
    var value = Math.max(0, Number(count) || 0);
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return (unit === 0 ? String(Math.round(value)) : Units.Decimal(value, 1)) + ' ' + units[unit];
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

// The order of the steps. The program never chains steps: each step's view reports, and the
// page sends the next command.
var Flow = {
  version: '',
  // What the running steps are for: '' (the update), 'repair', 'full' (the full game from the
  // game step), 'future' (a coming update from the game step), 'launcher' (a new launcher's
  // download), 'portal' (the portal client's download).
  mode: '',
  container: null,
  starting: false,
  // A command of the update step asked for while another step stood in the top slot: it goes
  // once the initial check has put the update step back.
  pending: null,
  // The server is asked again for a download whose update changed under it: its answer goes
  // on into the download.
  resume: false,
  offers: [],

  TakeResume: function () {
    var resume = Flow.resume;
    Flow.resume = false;
    return resume;
  },
  Send: function (id, argument) {
    if (Object.prototype.hasOwnProperty.call(Containers, id)) Flow.container = Containers[id];
    App.Next(id, argument);
    UI.Save();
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
  ShowVersion: function () {
    UI.el('version').textContent = Flow.version ? T('patch.installed', { version: Flow.version })
                                                : '';
  },
  CheckForUpdates: function () {
    Flow.mode = '';
    Flow.resume = false;
    Flow.Run('initial.checking', Command.INITIAL_CHECK);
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
  // program's call has returned. A step with a progress panel starts it from nothing.
  Run: function (headline, id, argument, options) {
    options = options || {};
    var progress = Flow.HasProgress(id);
    UI.Show({ headline: headline, detail: options.detail, busy: true, progress: progress,
              freshProgress: progress, buttons: options.noCancel ? [] : ['btn-cancel'] });
    Flow.Send(id, argument);
  },
  HasProgress: function (id) {
    return [Command.PATCHES_DOWNLOAD, Command.RIP_DOWNLOAD, Command.FULL_CHECK_RUN,
            Command.RIP_APPLY, Command.DOWNLOAD_LAUNCHER, Command.DOWNLOAD_SYS_LV,
            Command.REPAIR_ELOCK_RETRY, Command.REPAIR_ELOCK_ABORT].indexOf(id) >= 0;
  },
  // Cancel: the running top step is released; nothing goes on until the player chooses, and
  // the likely choice is to look for updates again.
  Cancel: function () {
    Flow.mode = '';
    Flow.pending = null;
    Flow.resume = false;
    Flow.container = null;
    App.Send(Command.APP_BREAK);
    UI.Rest({ headline: 'stopped.headline', detail: 'stopped.detail',
              buttons: ['btn-check', 'btn-full-check'] });
  },
  // The buttons that lead on after a failed step of the kind `mode` (the running steps' own
  // when not given): `first`, then the kind's own retry and its way on. Asking the server
  // again ("btn-ask-again" in `first`) is the retry. The one place that decides them.
  AfterFailure: function (first, mode) {
    var kind = {
      '': [null, 'btn-check'],
      repair: [null, 'btn-full-check'],
      future: ['btn-future', 'btn-back'],
      full: ['btn-full-install', 'btn-back'],
      launcher: ['btn-launcher-update', 'btn-check'],
      portal: ['btn-portal-download', 'btn-portal-skip']
    }[mode === undefined ? Flow.mode : mode] || [null, 'btn-check'];
    first = first || [];
    var next = kind.filter(function (id, i) {
      return id && !(i === 0 && first.indexOf('btn-ask-again') >= 0);
    });
    return first.filter(function (id) { return next.indexOf(id) < 0; }).concat(next);
  },
  // What the resting screen offers besides Play: each `offer(screen)` may change the screen
  // (the portal client puts itself first).
  Offer: function (offer) { Flow.offers.push(offer); },
  // Where the page rests when the game can be played.
  Ready: function (headline, detail) {
    var screen = { headline: headline || 'patch.upToDate', detail: detail || '', kind: 'good',
                   buttons: ['btn-play', 'btn-check'] };
    Flow.offers.forEach(function (offer) { offer(screen); });
    UI.Rest(screen);
  }
};
UI.Keep('flow', {
  save: function () {
    return { version: Flow.version, mode: Flow.mode, container: Flow.container,
             pending: Flow.pending, resume: Flow.resume };
  },
  restore: function (kept) {
    Flow.version = String(kept.version || '').substring(0, 64);
    Flow.mode = String(kept.mode || '');
    Flow.container = kept.container === undefined ? null : kept.container;
    Flow.pending = kept.pending || null;
    Flow.resume = kept.resume === true;
    Flow.ShowVersion();
  }
});

App.Handle('Locale', {
  OnLoad: function ([locale]) {
    Texts.Use(locale);
    UI.Relabel();
    Flow.ShowVersion();
    if (Flow.starting) {
      Flow.starting = false;
      Flow.Continue();
    }
  },
  // The main site, when the program names one: a link out of the window.
  SetMainSite: function ([site]) {
    site = String(site || '');
    var link = UI.el('site-link');
    var ok = /^https?:\/\/[^\s"'<>\\]+$/i.test(site) && site.length <= 512;
    link.hidden = !ok;
    link.setAttribute('href', ok ? 'OPEN_HREF:' + site : '#');
  }
});

App.Handle('App', {
  OnCancel: function () { UI.CloseDialogs(); },
  SetDemoState: function ([demo]) { UI.el('demo-badge').hidden = demo !== '1'; }
});

// Callbacks that more than one kind of step sends.
App.Handle('Launcher', {
  OnDiskSpaceError: function () {
    UI.Error('disk.full', 'disk.fullDetail', Flow.AfterFailure());
  },
  OnAccessRightsError: function () {
    UI.Error('access.denied', 'access.deniedDetail',
             Flow.AfterFailure(Flow.mode === '' ? ['btn-attributes'] : []));
  },
  // Command 7835's echo: this page has no frame that loads anything.
  OnFrameLoad: function () {}
});

UI.OnClick({
  'btn-minimize': function () { App.Send(Command.MINIMISE); },
  'btn-close': function () { App.Send(Command.PAGE_EXIT); },
  'btn-check': Flow.CheckForUpdates,
  'btn-cancel': Flow.Cancel,
  'btn-back': function () {
    Flow.mode = '';
    Flow.Ready();
  },
  'btn-exit': function () { App.Send(Command.PAGE_EXIT); },
  'btn-lang-en': function () { Flow.SetLanguage('en'); },
  'btn-lang-ru': function () { Flow.SetLanguage('ru'); }
});
