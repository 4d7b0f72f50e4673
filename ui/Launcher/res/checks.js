// Checks and repair: the quick check, the full check, the repair, the file permissions and the
// full version.

Flow.FullCheck = function () {
  Flow.mode = '';
  Flow.Run('full.checking', Command.FULL_CHECK_RUN);
};
Flow.Attributes = function () {
  Flow.InUpdateStep('attr.checking', Command.CHECK_ATTRIBUTES_RUN, 'true');
};

// Four strings per damaged file: path, size, checker code, index. With `stillDamaged` only the
// files whose code is not 0 (good).
function DamagedPaths(list, stillDamaged) {
  var paths = [];
  for (var i = 0; i + 3 < list.length; i += 4) {
    if (!stillDamaged || Units.Number(list[i + 2]) !== 0) paths.push(String(list[i]));
  }
  return paths;
}

var FastCheck = {
  Run: function () { UI.Show({ headline: 'quick.checking', busy: true, buttons: ['btn-cancel'] }); },
  OnSuccess: function () { Flow.Ready('quick.ok'); },
  OnFail: function () { UI.Error('quick.failed', 'quick.failedDetail', ['btn-full-check']); }
};

var FullCheck = {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'full.checking', busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnProgress: function (percent) { Progress.Percent(percent); },
  OnSuccess: function () { Flow.Ready('full.ok'); },
  OnComplete: function () {
    var paths = DamagedPaths(arguments, false);
    // Code 6: the bytes are right, but the program may not be run; the repair mends that
    // without a download.
    var codes = arguments;
    var items = paths.map(function (path, i) {
      return String(codes[4 * i + 2]) === '6' ? ['items.cannotRun', { path: path }] : path;
    });
    UI.Rest({ headline: 'full.damaged', detail: 'full.damagedDetail',
              values: { count: paths.length }, kind: 'error', items: items,
              buttons: ['btn-repair', 'btn-check'] });
  },
  OnSystemCrash: function () {
    UI.Error('full.systemCrash', 'full.systemCrashDetail', ['btn-launcher-update'],
             { items: DamagedPaths(arguments, false) });
  },
  OnFailGameVersion: function () {
    UI.Error('full.noVersion', 'full.noVersionDetail', ['btn-restore']);
  },
  // The check could not start.
  OnFail: function () {
    UI.Error('full.failed', 'full.failedDetail', ['btn-full-check', 'btn-check']);
  }
};

var Repair = {
  OnRequest: function() {},
  OnAnswer: function() {
    if (Flow.mode === 'full')
      Flow.Run('game.fullDownloading', Command.RIP_DOWNLOAD);
    else if (Flow.mode === 'repair')
      Flow.Run('repair.downloading', Command.RIP_DOWNLOAD);
  },
  // Only the version file was restored: the files may still be the old version's, so all of
  // them are checked against it, and what differs is offered for repair.
  OnGameVersionRepaired: function() {
    Flow.mode = '';
    Progress.Reset();
    UI.Show({ headline: 'repair.restored', detail: 'full.checkingRestored', busy: true,
              progress: true, kind: 'good', buttons: ['btn-cancel'] });
    Flow.Send(Command.FULL_CHECK_RUN);
  },
  OnDownloadStart: function() {},
  OnDownloadComplete: function() {
    if (Flow.mode === 'full') {
      UI.Rest({ headline: 'game.fullDownloaded', detail: 'game.fullDownloadedDetail',
                kind: 'good', buttons: ['btn-full-finish', 'btn-back'] });
      return;
    }
    Flow.Run('repair.applying', Command.RIP_APPLY);
  },
  OnApply: function() {},
  OnProgress: function(percent) {
    Progress.Percent(percent);
  },
  OnLockedFile: function(from, to) {
    UI.Show({ headline: 'repair.locked', detail: 'repair.lockedDetail', kind: 'error',
              items: [to || from], buttons: ['btn-retry-locked', 'btn-skip-locked'] });
  },
  OnSuccess: function() {
    Flow.mode = '';
    // A repair that left a file damaged has failed, whatever it reported.
    var left = DamagedPaths(arguments, true);
    if (left.length) {
      UI.Error('repair.failed', 'repair.failedFiles', ['btn-full-check'], { items: left });
      return;
    }
    Flow.Ready('repair.done');
  },
  // The code (1 no disk space, 2 stopped, 3 missing from the download, else some files
  // failed), then the files.
  OnFail: function (code) {
    Flow.mode = '';
    var reasons = { '1': 'repair.failedDisk', '2': 'repair.failedStopped',
                    '3': 'repair.failedMissing' };
    UI.Error('repair.failed', reasons[code] || 'repair.failedFiles', ['btn-full-check'],
             { items: DamagedPaths(Array.prototype.slice.call(arguments, 1), true),
               code: Units.Number(code) });
  },
  OnLauncherRepair: function() {
    Flow.mode = '';
    UI.Error('repair.launcher', 'repair.launcherDetail', ['btn-launcher-update']);
  },
  OnServerError: function(code) {
    UI.Error('repair.serverError', 'repair.serverErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnLogicError: function(code) {
    UI.Error('repair.logicError', 'repair.logicErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnSaveError: function() {
    UI.Error('repair.saveError', 'repair.saveErrorDetail', ['btn-attributes', 'btn-full-check']);
  },
  OnError: function() {
    UI.Error('repair.error', 'repair.errorDetail', Flow.AfterFailure());
  },
  // The full image on the server was published again: asking for it again goes on into the
  // download by itself (Repair.OnAnswer).
  OnSourceChanged: function() {
    var again =
        Flow.mode === 'full' ? ['btn-full-install', 'btn-back'] : ['btn-repair', 'btn-full-check'];
    UI.Error('download.changed', 'download.changedDetail', again);
  }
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

UI.OnClick({
  'btn-full-check': Flow.FullCheck,
  'btn-tool-full-check': Flow.FullCheck,
  'btn-tool-quick-check': function () { Flow.Run('quick.checking', Command.FAST_CHECK_RUN); },
  'btn-repair': function () {
    Flow.mode = 'repair';
    Flow.Run('repair.asking', Command.RIP_REQUEST);
  },
  'btn-restore': function () { Flow.Run('repair.restoring', Command.REPAIR_GAME_VERSION); },
  'btn-retry-locked': function () { Flow.Run('repair.applying', Command.REPAIR_ELOCK_RETRY); },
  'btn-skip-locked': function () { Flow.Run('repair.applying', Command.REPAIR_ELOCK_ABORT); },
  'btn-attributes': Flow.Attributes
});

['FastCheck', 'FullCheck', 'Repair', 'CheckAttributes', 'CheckFullVersion'].forEach(
    function (name) { App.Register(name, window[name]); });
