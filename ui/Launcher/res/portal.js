// The portal client: offered when the server switches it on, started (3700), its installer
// downloaded (3701) and run (3702), or skipped for a while (3703).

var Portal = {
  configured: false,
  until: 0,
  skipped: false,
  Offered: function () {
    return Portal.configured && !Portal.skipped && Date.now() / 1000 >= Portal.until;
  },
  Run: function () {
    Flow.mode = '';
    Flow.Run('portal.starting', Command.RUN_SYS_LV);
  },
  Skip: function () {
    App.Send(Command.SKIP_SYS_LV, String(Math.floor(Date.now() / 1000)));
    Portal.skipped = true;
    Flow.mode = '';
    Flow.Ready();
  }
};
// Where the page rests, the portal client comes first while it is offered.
Flow.Offer(function (screen) {
  if (!Portal.Offered()) return;
  screen.buttons = ['btn-portal-run', 'btn-play', 'btn-portal-skip', 'btn-check'];
  if (!screen.detail) screen.detail = 'portal.offer';
});
UI.Keep('portal', {
  save: function () {
    return { configured: Portal.configured, until: Portal.until, skipped: Portal.skipped };
  },
  restore: function (kept) {
    Portal.configured = kept.configured === true;
    Portal.until = Units.Number(kept.until);
    Portal.skipped = kept.skipped === true;
  }
});

App.Handle('GlobalOverride', {
  // The portal client's offer: on when the server switched it on, again after the player's
  // last "not now" has run out. Then the game's own check.
  OnSuccess: function ([transition, until]) {
    Portal.configured = Units.Number(transition) !== 0;
    Portal.until = Units.Number(until);
    Flow.CheckForUpdates();
  }
});

App.Handle('SysLVRun', {
  OnStart: function () {
    if (!UI.busy) UI.Show({ headline: 'portal.starting', busy: true, buttons: ['btn-cancel'] });
  },
  OnReady: function () {
    UI.Rest({ headline: 'portal.ready', detail: 'portal.readyDetail', kind: 'good',
              buttons: ['btn-check'] });
  },
  // 2 not installed, 3 not up in time, 4 could not be started.
  OnStartStateError: function ([code]) {
    var number = Units.Number(code);
    if (number === 2) {
      UI.Rest({ headline: 'portal.missing', detail: 'portal.missingDetail',
                buttons: ['btn-portal-download', 'btn-portal-skip'] });
      return;
    }
    UI.Error(number === 3 ? 'portal.timeout' : 'portal.notStarted', 'portal.notStartedDetail',
             ['btn-portal-run', 'btn-portal-skip'], { code: number });
  }
});

App.Handle('SysLVDownload', {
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
  OnServerError: function ([code]) {
    UI.Error('portal.serverError', 'portal.tryAgain', Flow.AfterFailure([], 'portal'),
             { code: Units.Number(code) });
  },
  OnLogicError: function ([code]) {
    UI.Error('portal.logicError', 'portal.tryAgain', Flow.AfterFailure([], 'portal'),
             { code: Units.Number(code) });
  }
});

App.Handle('SysLVInstall', {
  OnStart: function () {
    UI.Show({ headline: 'portal.installing', detail: 'portal.installingDetail', busy: true });
  },
  OnReady: function () {
    UI.Rest({ headline: 'portal.installed', detail: 'portal.installedDetail', kind: 'good',
              buttons: ['btn-portal-run', 'btn-portal-skip'] });
  },
  // 2 the installer is missing, 4 it could not be started, 5 it still runs.
  OnStartStateError: function ([code]) {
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
});

UI.OnClick({
  'btn-portal-run': Portal.Run,
  'btn-portal-download': function () {
    Flow.mode = 'portal';
    Flow.Run('portal.downloading', Command.DOWNLOAD_SYS_LV);
  },
  'btn-portal-install': function () {
    Flow.Run('portal.installing', Command.INSTALL_SYS_LV, undefined,
             { detail: 'portal.installingDetail' });
  },
  'btn-portal-skip': Portal.Skip
});
