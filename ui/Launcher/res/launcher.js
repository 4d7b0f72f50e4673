// The page side of the launcher's channel. Commands go to the program as "app:NNN@argument"
// texts in a "launcher-app" event; the program calls MessageProc with [callback, args...].
//
// Everything the program hands over is data: it is only ever put into the page as text
// (textContent, value), never as markup.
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
  OnCancel: function () { if (window.UI) UI.CloseSettings(); },
  SetDemoState: function (demo) {},
  SetDownloadFullState: function (on) {}
};
App.Register('App', App);

// The program asks whether the page is there; the answer must come before the call returns.
function AppReady() {
  App.Send(666);
  if (window.UI && UI.Init()) Flow.Start();
}

function OnWindowActiveStateChanged(active, minimised) {}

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
    if (window.UI) UI.Log('Not handled: ' + name.substring(0, 80));
    return;
  }
  try {
    handler.apply(owner, list.slice(1).map(String));
  } catch (error) {
    if (window.UI) UI.Log(name + ': ' + error);
  }
}

// ---------------------------------------------------------------------------------------------
// The main window's page. Nothing below runs on the firewall pages, which have no headline.

var Command = {
  PATCHES_REQUEST: 30, FAST_CHECK: 40, FULL_CHECK: 50, RIP_REQUEST: 60, REPAIR_VERSION: 6,
  GAME_SET_READY: 70, INITIAL_CHECK: 80, PREFS_LOAD: 20, PREFS_APPLY: 202,
  LAUNCHER_UPDATE: 25, RUN_NEW_LAUNCHER: 26, PATCHES_DOWNLOAD: 300, RIP_DOWNLOAD: 600,
  GAME_RUN: 700, EPAY_AUTOUPDATE: 770, REPAIR_RETRY: 800, REPAIR_ABORT: 8000,
  NEW_LAUNCHER: 2700, DOWNLOAD_LAUNCHER: 2701, RUN_DOWNLOADED_LAUNCHER: 2702,
  PATCHES_APPLY: 3000, RIP_APPLY: 6000, LOGIN: 9000
};

var UI = {
  kMaxItems: 200,
  el: function (id) { return document.getElementById(id); },

  Init: function () {
    if (!UI.el('headline')) return false;
    var clicks = {
      'act-check': Flow.CheckForUpdates,
      'act-download': function () { Flow.Run('Downloading the update', Command.PATCHES_DOWNLOAD); },
      'act-apply': function () { Flow.Run('Installing the update', Command.PATCHES_APPLY); },
      'act-update-launcher': function () {
        Flow.Run('Downloading the new launcher', Command.NEW_LAUNCHER);
      },
      'act-play': UI.ShowLogin,
      'act-start': Flow.Play,
      'act-back': function () { UI.Restore(); },
      'act-full-check': Flow.FullCheck,
      'act-repair': function () {
        Flow.repairing = true;
        Flow.Run('Asking the server for the repair', Command.RIP_REQUEST);
      },
      'act-restore': function () {
        Flow.Run('Restoring the version file', Command.REPAIR_VERSION);
      },
      'act-retry-locked': function () { Flow.Run('Repairing', Command.REPAIR_RETRY); },
      'act-skip-locked': function () { Flow.Run('Repairing', Command.REPAIR_ABORT); },
      'tool-quick-check': function () { Flow.Run('Checking the game files', Command.FAST_CHECK); },
      'tool-full-check': Flow.FullCheck,
      'tool-settings': UI.OpenSettings,
      'set-save': Prefs.Save,
      'set-cancel': UI.CloseSettings
    };
    Object.keys(clicks).forEach(function (id) {
      UI.el(id).addEventListener('click', function (event) {
        event.preventDefault();
        clicks[id]();
      });
    });
    UI.el('login').addEventListener('submit', function (event) {
      event.preventDefault();
      Flow.Play();
    });
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape') UI.CloseSettings();
    });
    return true;
  },

  // One screen: a headline, a detail line, the action buttons to show and, with `busy`, a
  // running step (the tools wait for it). A screen that is not busy is where the page rests.
  Show: function (headline, detail, options) {
    options = options || {};
    UI.current = { headline: headline, detail: detail, options: options };
    UI.el('headline').textContent = headline;
    UI.el('detail').textContent = detail || '';
    document.body.className = options.kind || '';
    var actions = UI.el('actions').children;
    for (var i = 0; i < actions.length; ++i)
      actions[i].hidden = (options.buttons || []).indexOf(actions[i].id) < 0;
    UI.el('progress').hidden = !options.progress;
    UI.el('login').hidden = !options.login;
    if (!options.keepItems) UI.SetItems([]);
    UI.SetBusy(!!options.busy);
  },
  // Back to the last resting screen (after the login form).
  Restore: function () {
    var rest = UI.rest || { headline: 'Ready', detail: '', options: {} };
    UI.Show(rest.headline, rest.detail, rest.options);
  },
  Rest: function (headline, detail, options) {
    UI.Show(headline, detail, options);
    UI.rest = UI.current;
  },
  Error: function (headline, detail, buttons) {
    UI.Rest(headline, detail, { kind: 'error', buttons: buttons || ['act-check'] });
  },
  SetBusy: function (busy) {
    UI.busy = busy;
    var tools = UI.el('toolbar').children;
    for (var i = 0; i < tools.length; ++i) tools[i].disabled = busy;
    if (!busy) document.documentElement.setAttribute('data-settled', 'true');
  },
  SetItems: function (texts) {
    var list = UI.el('items');
    while (list.firstChild) list.removeChild(list.firstChild);
    texts.slice(0, UI.kMaxItems).forEach(function (text) {
      var item = document.createElement('li');
      item.textContent = text;
      list.appendChild(item);
    });
    if (texts.length > UI.kMaxItems) {
      var more = document.createElement('li');
      more.textContent = '\u2026 and ' + (texts.length - UI.kMaxItems) + ' more';
      list.appendChild(more);
    }
    list.hidden = texts.length === 0;
  },
  Log: function (text) { UI.el('status').textContent = text; },

  ShowLogin: function () {
    UI.Show('Play', 'Enter your account to start the game.',
            { login: true, buttons: ['act-start', 'act-back'] });
    (UI.el('login-name').value ? UI.el('login-password') : UI.el('login-name')).focus();
  },
  OpenSettings: function () {
    if (UI.busy) return;
    UI.el('settings').hidden = false;
    UI.el('set-save').disabled = true;
    UI.Log('Loading the settings');
    App.Send(Command.PREFS_LOAD, 'false');
  },
  CloseSettings: function () { UI.el('settings').hidden = true; }
};

// Sizes and rates of the downloader: byte counts as whole decimal numbers.
var Units = {
  Bytes: function (count) {
    var units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
    var value = Number(count) || 0;
    var unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      ++unit;
    }
    return (unit === 0 ? String(Math.round(value)) : value.toFixed(1)) + ' ' + units[unit];
  },
  Number: function (text) {
    var value = parseInt(text, 10);
    return isFinite(value) ? value : 0;
  }
};

var Flow = {
  version: '',
  repairing: false,
  credentials: null,

  Start: function () {
    UI.Show('Starting\u2026', 'Looking for a launcher update.', { busy: true });
    App.Next(Command.LAUNCHER_UPDATE);
  },
  CheckForUpdates: function () {
    Flow.Run('Checking the game', Command.INITIAL_CHECK);
  },
  FullCheck: function () {
    Flow.repairing = false;
    Flow.Run('Checking all game files', Command.FULL_CHECK);
  },
  // Shows a step running and starts it; callbacks call this too, so the command goes once the
  // program's call has returned.
  Run: function (headline, id, argument, detail) {
    UI.Show(headline + '\u2026', detail || '', { busy: true, progress: Flow.HasProgress(id) });
    UI.el('bar-fill').style.width = '0';
    UI.el('progress-text').textContent = '';
    UI.el('progress-peers').textContent = '';
    App.Next(id, argument);
  },
  HasProgress: function (id) {
    return [Command.PATCHES_DOWNLOAD, Command.RIP_DOWNLOAD, Command.FULL_CHECK,
            Command.RIP_APPLY, Command.DOWNLOAD_LAUNCHER].indexOf(id) >= 0;
  },
  Play: function () {
    var login = UI.el('login-name').value.trim();
    var password = UI.el('login-password').value;
    if (!login || !password) {
      UI.el('detail').textContent = 'Enter the login and the password.';
      return;
    }
    if (login.indexOf('<=>') >= 0) {
      UI.el('detail').textContent = 'The login cannot contain "<=>".';
      return;
    }
    UI.el('login-password').value = '';
    Flow.credentials = login + '<=>' + password;
    App.Send(Command.LOGIN, login);
    Flow.Run('Preparing the game', Command.GAME_SET_READY);
  },
  Ready: function (detail, headline) {
    UI.Rest(headline || 'The game is up to date', detail || '',
            { kind: 'good', buttons: ['act-play', 'act-check'] });
  },
  ErrorCode: function (text, code) { return text + ' (code ' + Units.Number(code) + ').'; }
};

var LauncherUpdate = {
  OnNoNeedUpdate: function () { Flow.CheckForUpdates(); },
  OnDeleteTempDir: function () { UI.Log('Removing the old launcher\'s files'); },
  OnNeedUpdate: function () { UI.Show('Installing the new launcher\u2026', '', { busy: true }); },
  OnUpdated: function () {
    UI.Show('The launcher was updated', 'Starting it\u2026', { busy: true });
    App.Next(Command.RUN_NEW_LAUNCHER);
  },
  OnNotUpdated: function () {
    UI.Error('The launcher could not be updated', 'Its files could not be copied.');
  },
  OnLockedFiles: function () {
    var paths = Array.prototype.slice.call(arguments);
    UI.Error('The launcher could not be updated', 'Close the programs using these files:');
    UI.SetItems(paths);
  }
};

var LauncherDownload = {
  OnStartTorrentDownload: function () { UI.Log('Fetching the new launcher\'s description'); },
  OnFinishTorrentDownload: function () {
    Flow.Run('Downloading the new launcher', Command.DOWNLOAD_LAUNCHER);
  },
  OnStartFilesDownload: function () { UI.Log('Downloading the new launcher'); },
  OnFinishFilesDownload: function () {
    UI.Show('The new launcher is ready', 'Starting it\u2026', { busy: true });
    App.Next(Command.RUN_DOWNLOADED_LAUNCHER, '1');
  },
  OnDownloadCompleteTimeout: function () { UI.Log('Waiting for the download to finish'); },
  OnServerError: function (code) {
    UI.Error('The new launcher could not be downloaded',
             Flow.ErrorCode('The update server could not be reached', code), ['act-update-launcher']);
  },
  OnLogicError: function (code) {
    UI.Error('The new launcher could not be downloaded',
             Flow.ErrorCode('The update server refused the request', code), ['act-update-launcher']);
  },
  OnTorrentError: function () {
    UI.Error('The new launcher could not be downloaded', 'The download could not start.',
             ['act-update-launcher']);
  }
};

var InitialCheck = {
  OnCheckRequest: function () {
    UI.Show('Checking an interrupted update\u2026', '', { busy: true });
  },
  OnReadyToUpdate: function () {
    UI.Show('Checking for updates\u2026', '', { busy: true });
    App.Next(Command.PATCHES_REQUEST);
  },
  OnNeedRepair: function () {
    UI.Error('The game installation is incomplete',
             'Its version file is missing or damaged. A repair can restore it.', ['act-full-check']);
  }
};

var Patching = {
  OnRequest: function (version) {
    Flow.version = version;
    UI.el('version').textContent = 'Installed version ' + version;
  },
  OnResponse: function (futureKnown) {
    Flow.Ready(futureKnown === 'true' ? 'A coming update has been announced.' : '');
  },
  OnAnswer: function (oldVersion) {
    var patches = Array.prototype.slice.call(arguments, 1);
    UI.Rest('An update is available',
            patches.length === 1 ? 'One patch will be downloaded and installed.'
                                 : patches.length + ' patches will be downloaded and installed.',
            { buttons: ['act-download', 'act-check'], keepItems: true });
    UI.SetItems(patches.map(function (name) { return 'Version ' + name; }));
  },
  OnUpdateLauncher: function () {
    UI.Rest('A new launcher is needed', 'The update server expects a newer launcher.',
            { buttons: ['act-update-launcher'] });
  },
  OnServerError: function (code) {
    UI.Error('The update server could not be reached',
             Flow.ErrorCode('Check the network connection and try again', code));
  },
  OnLogicError: function (code) {
    UI.Error('The update server\'s answer could not be used',
             Flow.ErrorCode('Try again later', code));
  },
  OnDownloadStart: function () { UI.Log('Download started'); },
  OnDownloadComplete: function () {
    UI.Rest('The update has been downloaded', 'Install it now.', { buttons: ['act-apply'] });
  },
  OnDownloadCompleteTimeout: function () { UI.Log('Waiting for the download to finish'); },
  OnTorrentError: function () {
    UI.Error('The update could not be downloaded', 'The download could not go on.');
  }
};

var Downloader = {
  OnProgress: function (percent, done, total, downRate, upRate, uploaded) {
    var share = Math.max(0, Math.min(100, Units.Number(percent)));
    UI.el('bar-fill').style.width = share + '%';
    UI.el('progress-text').textContent = share + '% \u2014 ' + Units.Bytes(done) + ' of ' +
        Units.Bytes(total) + ' at ' + Units.Bytes(Math.max(0, Units.Number(downRate))) + '/s';
  },
  OnPeersInfo: function () {
    var peers = Math.floor(arguments.length / 5);
    UI.el('progress-peers').textContent =
        peers ? 'Connected to ' + peers + (peers === 1 ? ' source' : ' sources') : '';
  },
  OnChecking: function () { UI.Log('Checking the files already downloaded'); },
  OnConnecting: function () { UI.Log('Connecting'); },
  OnPeersLost: function () { UI.Log('No data for a while; still trying'); },
  OnUncorrectableError: function () {
    UI.Error('The download failed', 'The downloaded data could not be used.');
  }
};

var Launcher = {
  OnDiskSpaceError: function () {
    UI.Error('Not enough disk space', 'Free some space on the game\'s drive and try again.');
  },
  OnAccessRightsError: function () {
    UI.Error('The game folder cannot be written',
             'The launcher has no permission to change the game\'s files.');
  },
  OnOBdiagRunError: function (text) { UI.Log('The diagnostic tool did not start: ' + text); },
  OnFrameLoad: function (argument) {},
  SetLogin: function (login) {
    var field = UI.el('login-name');
    if (field && !field.value) field.value = login.trim();
  }
};

var FastCheck = {
  Run: function () {},
  OnSuccess: function () { Flow.Ready('', 'All game files are in order'); },
  OnFail: function () {
    UI.Error('Some game files are damaged', 'A full check finds them and a repair replaces them.',
             ['act-full-check']);
  }
};

var FullCheck = {
  OnStart: function () { UI.Log('Checking all game files'); },
  OnProgress: function (percent) {
    var share = Math.max(0, Math.min(100, Units.Number(percent)));
    UI.el('bar-fill').style.width = share + '%';
    UI.el('progress-text').textContent = share + '%';
  },
  OnSuccess: function () { Flow.Ready('', 'All game files are in order'); },
  // Four strings per damaged file: path, size, checker code, index.
  OnComplete: function () {
    var paths = FullCheck.Paths(arguments);
    UI.Rest('Damaged game files', paths.length + (paths.length === 1 ? ' file needs' : ' files need') +
            ' to be repaired.', { kind: 'error', buttons: ['act-repair'], keepItems: true });
    UI.SetItems(paths);
  },
  OnSystemCrash: function () {
    UI.Error('The launcher\'s own files are damaged', 'Reinstall the game to repair them.');
    UI.SetItems(FullCheck.Paths(arguments));
  },
  OnFailGameVersion: function () {
    UI.Error('The game\'s version file is missing or damaged',
             'It can be restored from the update server.', ['act-restore']);
  },
  Paths: function (list) {
    var paths = [];
    for (var i = 0; i + 3 < list.length; i += 4) paths.push(String(list[i]));
    return paths;
  }
};

var Repair = {
  OnRequest: function () { UI.Log('Asking the server for the repair'); },
  OnAnswer: function () {
    if (!Flow.repairing) return;
    Flow.Run('Downloading the repair', Command.RIP_DOWNLOAD);
  },
  OnGameVersionRepaired: function () {
    UI.Show('The version file was restored', 'Checking the game\u2026', { busy: true });
    App.Next(Command.INITIAL_CHECK);
  },
  OnDownloadStart: function () { UI.Log('Download started'); },
  OnDownloadComplete: function () { Flow.Run('Repairing', Command.RIP_APPLY); },
  OnApply: function () { UI.Log('Replacing the damaged files'); },
  OnProgress: function (percent) {
    var share = Math.max(0, Math.min(100, Units.Number(percent)));
    UI.el('bar-fill').style.width = share + '%';
    UI.el('progress-text').textContent = share + '%';
  },
  OnLockedFile: function (from, to) {
    UI.Show('A file is in use', 'Close the program that uses it, then try again.',
            { kind: 'error', buttons: ['act-retry-locked', 'act-skip-locked'], keepItems: true });
    UI.SetItems([to || from]);
  },
  OnSuccess: function () {
    Flow.repairing = false;
    Flow.Ready('', 'The game has been repaired');
  },
  OnFail: function (code) {
    Flow.repairing = false;
    var reasons = { '1': 'There is not enough disk space.', '2': 'The repair was stopped.' };
    UI.Error('The repair failed', reasons[code] || 'Some files could not be replaced.',
             ['act-full-check']);
  },
  OnLauncherRepair: function () {
    UI.Error('The launcher itself needs a repair', 'Reinstall the game to repair it.');
  },
  OnServerError: function (code) {
    UI.Error('The repair server could not be reached', Flow.ErrorCode('Try again later', code),
             ['act-full-check']);
  },
  OnLogicError: function (code) {
    UI.Error('The repair is not available', Flow.ErrorCode('The server refused it', code),
             ['act-full-check']);
  },
  OnSaveError: function () {
    UI.Error('The version file could not be saved', 'The game folder cannot be written.');
  },
  OnError: function () { UI.Error('The repair download failed', '', ['act-full-check']); }
};

var Game = {
  OnEpayCheck: function () { App.Next(Command.EPAY_AUTOUPDATE); },
  OnReady: function () {
    var credentials = Flow.credentials;
    Flow.credentials = null;
    if (credentials === null) {
      UI.Restore();
      return;
    }
    UI.Show('Starting the game\u2026', '', { busy: true });
    App.Next(Command.GAME_RUN, credentials);
  },
  OnPreRun: function () { UI.Log('The game is starting'); },
  OnRun: function () {
    UI.Rest('The game is running', 'Have a good game.', { kind: 'good', buttons: ['act-check'] });
  },
  OnStartError: function (code) {
    UI.Error('The game did not start', Flow.ErrorCode('Check the game\'s installation', code),
             ['act-play', 'act-check']);
  },
  OnLvConnectFail: function () { UI.Log('The portal connection failed'); },
  OnLvConnectionLost: function () { UI.Log('The portal connection was lost'); },
  OnDownloading: function () {},
  OnDownloadingFinished: function () {},
  ExitGame: function () { UI.Log('The full game has been installed'); },
  FullInstallationFailed: function () { UI.Log('The full game could not be installed'); }
};

var Locale = {
  OnLoad: function (locale) {
    if (/^[A-Za-z]{2,3}([-_][A-Za-z0-9]{2,8})?$/.test(locale))
      document.documentElement.lang = locale.replace('_', '-');
  },
  SetMainSite: function (site) {}
};

// The settings: the program sends each field as (current, default) and then the display modes;
// it takes the eleven fields back joined by ":". Only resolution, full screen and mute are
// shown; the other fields go back as they came.
var Prefs = {
  kFields: 11,
  values: null,
  OnLoad: function () {
    var list = Array.prototype.slice.call(arguments);
    if (list.length < Prefs.kFields * 2) {
      UI.Log('The settings could not be read');
      return;
    }
    Prefs.values = [];
    for (var i = 0; i < Prefs.kFields; ++i) Prefs.values.push(list[i * 2]);
    var select = UI.el('set-resolution');
    while (select.firstChild) select.removeChild(select.firstChild);
    list.slice(Prefs.kFields * 2).forEach(function (mode, index) {
      var option = document.createElement('option');
      option.value = String(index);
      option.textContent = mode;
      select.appendChild(option);
    });
    select.value = String(Units.Number(Prefs.values[4]));
    UI.el('set-fullscreen').checked = Prefs.values[2] === '1';
    UI.el('set-mute').checked = Prefs.values[1] === '1';
    UI.el('set-save').disabled = false;
    UI.Log('');
  },
  Save: function () {
    if (!Prefs.values) return;
    var values = Prefs.values.slice();
    values[1] = UI.el('set-mute').checked ? '1' : '0';
    values[2] = UI.el('set-fullscreen').checked ? '1' : '0';
    values[4] = String(Units.Number(UI.el('set-resolution').value));
    App.Send(Command.PREFS_APPLY, values.join(':'));
  },
  OnApply: function () {
    UI.CloseSettings();
    UI.Log('Settings saved');
  },
  OnReset: function () { UI.Log('Settings reset'); },
  OnError: function () {
    UI.el('set-save').disabled = true;
    UI.Log('No display mode was found; the settings cannot be changed');
  }
};

['LauncherUpdate', 'LauncherDownload', 'InitialCheck', 'Patching', 'Downloader', 'Launcher',
 'FastCheck', 'FullCheck', 'Repair', 'Game', 'Locale', 'Prefs'].forEach(function (name) {
  App.Register(name, window[name]);
});
