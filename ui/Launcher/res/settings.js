// Settings and tools: the settings dialog, the tools dialog and what its tools start.

// The settings: the program sends each field as (current, default) and then the display modes;
// it takes the fields back joined by ":", in the order of `PrefsField` (commands.js, made from
// the program's own list). Resolution, full screen and mute are edited; the other fields go
// back as they came. The reserve (command 12) keeps part of the connection free while the
// launcher downloads; the program does not hand it back, so the page keeps what was saved for
// this run. Nothing reaches the program before Save; Cancel (or Escape) leaves the dialog as it
// was shown.
var Prefs = {
  values: null,
  reserve: { on: false, rate: 200 },
  fullBackground: false,
  // The dialog as the settings stand.
  Fill: function () {
    if (Prefs.values) {
      UI.el('set-resolution').value = String(Units.Number(Prefs.values[PrefsField.DISPLAY_MODE]));
      UI.el('set-fullscreen').checked = Prefs.values[PrefsField.FULL_SCREEN] === '1';
      UI.el('set-mute').checked = Prefs.values[PrefsField.MUTE_ALL] === '1';
    }
    UI.el('set-limit').checked = Prefs.reserve.on;
    UI.el('set-limit-rate').value = String(Prefs.reserve.rate);
    UI.el('set-limit-rate').disabled = !Prefs.reserve.on;
    UI.el('set-full-background').checked = Prefs.fullBackground;
  },
  // What went wrong with the settings, inside the dialog, where the player looks; null clears.
  Say: function (key, values) {
    var line = UI.el('settings-error');
    line.hidden = !key;
    line.textContent = key ? T(key, values) : '';
  },
  Open: function () {
    UI.ShowDialog('settings');
    Prefs.Fill();
    Prefs.Say(null);
    UI.el('btn-settings-save').disabled = true;
    UI.el('btn-settings-reset').disabled = true;
    UI.el('settings-loading').hidden = false;
    App.Send(Command.PREFS_LOAD, 'false');
  },
  Save: function () {
    if (!Prefs.values) return;
    Prefs.Say(null);
    var background = UI.el('set-full-background').checked;
    if (background !== Prefs.fullBackground)
      App.Send(Command.DOWNLOAD_FULL_BACKGROUND, background ? '1' : '0');
    var values = Prefs.values.slice();
    values[PrefsField.MUTE_ALL] = UI.el('set-mute').checked ? '1' : '0';
    values[PrefsField.FULL_SCREEN] = UI.el('set-fullscreen').checked ? '1' : '0';
    values[PrefsField.DISPLAY_MODE] = String(Units.Number(UI.el('set-resolution').value));
    App.Send(Command.PREFS_APPLY, values.join(':'));
    var rate = Math.min(1000000, Math.max(1, Units.Number(UI.el('set-limit-rate').value)));
    Prefs.reserve = { on: UI.el('set-limit').checked, rate: rate };
    App.Send(Command.RESERVE_DOWNLOAD_CHANNEL, Prefs.reserve.on ? 'true:' + rate : 'false');
    UI.Save();
  },
  Cancel: function () {
    UI.CloseDialogs();
    Prefs.Fill();
  },
  Reset: function () {
    Prefs.Say(null);
    App.Send(Command.PREFS_RESET);
  }
};
UI.Keep('prefs', {
  save: function () { return { reserve: Prefs.reserve, fullBackground: Prefs.fullBackground }; },
  restore: function (kept) {
    var reserve = kept.reserve || {};
    Prefs.reserve = { on: reserve.on === true,
                      rate: Math.min(1000000, Math.max(1, Units.Number(reserve.rate))) };
    Prefs.fullBackground = kept.fullBackground === true;
    Prefs.Fill();
  }
});

App.Handle('Prefs', {
  OnLoad: function (list) {
    UI.el('settings-loading').hidden = true;
    if (list.length < PrefsField.COUNT * 2) {
      Prefs.Say('settings.unreadable');
      return;
    }
    Prefs.values = [];
    for (var i = 0; i < PrefsField.COUNT; ++i) Prefs.values.push(list[i * 2]);
    var select = UI.el('set-resolution');
    while (select.firstChild) select.removeChild(select.firstChild);
    list.slice(PrefsField.COUNT * 2, PrefsField.COUNT * 2 + 200).forEach(function (mode, index) {
      var option = document.createElement('option');
      option.value = String(index);
      option.textContent = mode;
      select.appendChild(option);
    });
    Prefs.Fill();
    UI.el('btn-settings-save').disabled = false;
    UI.el('btn-settings-reset').disabled = false;
  },
  OnApply: function () {
    UI.CloseDialogs();
    UI.LogKey('settings.saved');
  },
  OnReset: function () {
    UI.CloseDialogs();
    UI.LogKey('settings.wasReset');
  },
  // No display mode to offer; with a cause, the settings could not be saved (the dialog stays
  // open for another try, and says why).
  OnError: function ([cause]) {
    UI.el('settings-loading').hidden = true;
    if (cause !== undefined) {
      Prefs.Say('settings.saveFailed', { cause: SystemError.Text(cause) });
      return;
    }
    UI.el('btn-settings-save').disabled = true;
    Prefs.Say('settings.noModes');
  }
});

App.Handle('App', {
  SetDownloadFullState: function ([on]) {
    Prefs.fullBackground = on === '1';
    UI.el('set-full-background').checked = Prefs.fullBackground;
  }
});

var Tools = {
  Open: function () {
    UI.el('btn-tool-portal').hidden = !Portal.configured;
    UI.ShowDialog('tools');
  },
  // The program opens its own file dialog; the page only says which version it expects. A
  // closed dialog comes back as "Patching.OnManualCancel".
  ManualPatch: function () {
    UI.CloseDialogs();
    Flow.InUpdateStep('patch.manual', Command.PATCHES_APPLY_MANUALLY, Flow.version || undefined);
  },
  Firewall: function () {
    UI.CloseDialogs();
    App.Send(Command.FIREWALL_SETTINGS);
  }
};

App.Handle('Launcher', {
  OnOBdiagRunError: function ([cause]) {
    UI.Notice('diag.failed', { text: SystemError.Text(cause) });
  },
  OnFirewallToolStarted: function () { UI.LogKey('firewall.opened'); },
  OnFirewallToolMissing: function () { UI.LogKey('firewall.none'); }
});

UI.OnClick({
  'btn-tools': Tools.Open,
  'btn-settings': Prefs.Open,
  'btn-tool-attributes': function () { UI.CloseDialogs(); Checks.Attributes(); },
  'btn-tool-full-version': function () {
    UI.CloseDialogs();
    Flow.InUpdateStep('fullVersion.checking', Command.CHECK_FULL_VERSION);
  },
  'btn-tool-manual': Tools.ManualPatch,
  'btn-tool-firewall': Tools.Firewall,
  'btn-tool-diag': function () { UI.CloseDialogs(); App.Send(Command.RUN_OB_DIAG); },
  'btn-tool-portal': function () { UI.CloseDialogs(); Portal.Run(); },
  'btn-tool-restart': function () { App.Send(Command.RUN_NEW_LAUNCHER); },
  'btn-tool-exit': function () { App.Send(Command.PAGE_EXIT); },
  'btn-tools-close': UI.CloseDialogs,
  'btn-settings-save': Prefs.Save,
  'btn-settings-reset': Prefs.Reset,
  'btn-settings-cancel': Prefs.Cancel
});

document.addEventListener('DOMContentLoaded', function () {
  var box = UI.el('set-limit');
  if (box) box.addEventListener('change', function () { UI.el('set-limit-rate').disabled = !box.checked; });
});
