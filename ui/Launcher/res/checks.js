// Checks and repair: the quick check, the full check, the repair, the file permissions and the
// full version.

var Checks = {
  FullCheck: function () {
    Flow.mode = '';
    Flow.Run('full.checking', Command.FULL_CHECK_RUN);
  },
  Attributes: function () {
    Flow.InUpdateStep('attr.checking', Command.CHECK_ATTRIBUTES_RUN, 'true');
  },
  // Four strings per damaged file: path, size, checker code, index. With `stillDamaged` only
  // the files whose code is not 0 (good). A loop, not a spread: the list may be a million long.
  DamagedPaths: function (list, stillDamaged) {
    var paths = [];
    for (var i = 0; i + 3 < list.length; i += 4) {
      if (!stillDamaged || Units.Number(list[i + 2]) !== 0) paths.push(list[i]);
    }
    return paths;
  },
  // The same files as list lines. Code 6: the bytes are right, but the program may not be run
  // (the repair mends that without a download); it says so beside the path.
  DamagedItems: function (list) {
    var items = [];
    for (var i = 0; i + 3 < list.length; i += 4)
      items.push(list[i + 2] === '6' ? ['items.cannotRun', { path: list[i] }] : list[i]);
    return items;
  }
};

App.Handle('FastCheck', {
  Run: function () { UI.Show({ headline: 'quick.checking', busy: true, buttons: ['btn-cancel'] }); },
  OnSuccess: function () { Flow.Ready('quick.ok'); },
  OnFail: function () { UI.Error('quick.failed', 'quick.failedDetail', ['btn-full-check']); }
});

App.Handle('FullCheck', {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'full.checking', busy: true, progress: true,
                            buttons: ['btn-cancel'] });
  },
  OnProgress: function ([percent]) { Progress.Percent(percent); },
  OnSuccess: function () { Flow.Ready('full.ok'); },
  OnComplete: function (list) {
    var items = Checks.DamagedItems(list);
    UI.Rest({ headline: 'full.damaged', detail: 'full.damagedDetail',
              values: { count: items.length }, kind: 'error', items: items,
              buttons: ['btn-repair', 'btn-check'] });
  },
  OnSystemCrash: function (list) {
    UI.Error('full.systemCrash', 'full.systemCrashDetail', ['btn-launcher-update'],
             { items: Checks.DamagedPaths(list, false) });
  },
  OnFailGameVersion: function () {
    UI.Error('full.noVersion', 'full.noVersionDetail', ['btn-restore']);
  },
  // The check could not start.
  OnFail: function () {
    UI.Error('full.failed', 'full.failedDetail', Flow.AfterFailure(['btn-full-check'], ''));
  }
});

App.Handle('Repair', {
  OnRequest: function () {},
  OnAnswer: function () {
    if (Flow.mode === 'full') Flow.Run('game.fullDownloading', Command.RIP_DOWNLOAD);
    else if (Flow.mode === 'repair') Flow.Run('repair.downloading', Command.RIP_DOWNLOAD);
  },
  // Only the version file was restored: the files may still be the old version's, so all of
  // them are checked against it, and what differs is offered for repair.
  OnGameVersionRepaired: function () {
    Flow.mode = '';
    UI.Show({ headline: 'repair.restored', detail: 'full.checkingRestored', busy: true,
              progress: true, freshProgress: true, kind: 'good', buttons: ['btn-cancel'] });
    Flow.Send(Command.FULL_CHECK_RUN);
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
  OnProgress: function ([percent]) { Progress.Percent(percent); },
  OnLockedFile: function ([from, to]) {
    UI.Show({ headline: 'repair.locked', detail: 'repair.lockedDetail', kind: 'error',
              items: [to || from], buttons: ['btn-retry-locked', 'btn-skip-locked'] });
  },
  OnSuccess: function (list) {
    Flow.mode = '';
    // A repair that left a file damaged has failed, whatever it reported.
    var left = Checks.DamagedPaths(list, true);
    if (left.length) {
      UI.Error('repair.failed', 'repair.failedFiles', ['btn-full-check'], { items: left });
      return;
    }
    Flow.Ready('repair.done');
  },
  // The code (1 no disk space, 2 stopped, 3 missing from the download, else some files
  // failed), then the files.
  OnFail: function (list) {
    var code = list[0];
    Flow.mode = '';
    var reasons = { '1': 'repair.failedDisk', '2': 'repair.failedStopped',
                    '3': 'repair.failedMissing' };
    var items = Checks.DamagedPaths(list.slice(1), true);
    UI.Error('repair.failed', reasons[code] || 'repair.failedFiles', ['btn-full-check'],
             { items: items, values: { count: items.length }, code: Units.Number(code) });
  },
  OnLauncherRepair: function () {
    Flow.mode = '';
    UI.Error('repair.launcher', 'repair.launcherDetail', ['btn-launcher-update']);
  },
  OnServerError: function ([code]) {
    UI.Error('repair.serverError', 'repair.serverErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnLogicError: function ([code]) {
    UI.Error('repair.logicError', 'repair.logicErrorDetail', Flow.AfterFailure(),
             { code: Units.Number(code) });
  },
  OnSaveError: function () {
    UI.Error('repair.saveError', 'repair.saveErrorDetail', ['btn-attributes', 'btn-full-check']);
  },
  OnError: function () { UI.Error('repair.error', 'repair.errorDetail', Flow.AfterFailure()); },
  // The files on the server were published again: asking for the repair or the full game
  // again goes on into the download by itself (OnAnswer). This download is one of the two.
  OnSourceChanged: function () {
    if (Flow.mode !== 'full') Flow.mode = 'repair';
    UI.Error('download.changed', 'download.changedDetail', Flow.AfterFailure(['btn-ask-again']));
  }
});

App.Handle('CheckAttributes', {
  OnStartChecking: function () {
    if (!UI.busy) UI.Show({ headline: 'attr.checking', busy: true, buttons: ['btn-cancel'] });
  },
  OnSuccessChecking: function () { Flow.Ready('attr.ok'); },
  OnFailedChecking_ResetAttrError: function (files) {
    UI.Error('attr.failed', 'attr.failedDetail', ['btn-attributes', 'btn-check'],
             { items: files });
  },
  OnFailedChecking_UnknownError: function () {
    UI.Error('attr.unknown', 'attr.unknownDetail', ['btn-attributes', 'btn-check']);
  }
});

App.Handle('CheckFullVersion', {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'fullVersion.checking', busy: true,
                            buttons: ['btn-cancel'] });
  },
  OnSuccess: function () { Flow.Ready('fullVersion.ok'); },
  OnComplete: function () {
    UI.Error('fullVersion.failed', 'fullVersion.failedDetail', ['btn-full-check', 'btn-check']);
  }
});

UI.OnClick({
  'btn-full-check': Checks.FullCheck,
  'btn-tool-full-check': Checks.FullCheck,
  'btn-tool-quick-check': function () { Flow.Run('quick.checking', Command.FAST_CHECK_RUN); },
  'btn-repair': function () {
    Flow.mode = 'repair';
    Flow.Run('repair.asking', Command.RIP_REQUEST);
  },
  'btn-restore': function () { Flow.Run('repair.restoring', Command.REPAIR_GAME_VERSION); },
  'btn-retry-locked': function () { Flow.Run('repair.applying', Command.REPAIR_ELOCK_RETRY); },
  'btn-skip-locked': function () { Flow.Run('repair.applying', Command.REPAIR_ELOCK_ABORT); },
  'btn-attributes': Checks.Attributes
});
