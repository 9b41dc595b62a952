// The text catalogue: every text a screen shows, one table per language, keyed alike.
// English is the reference and the fallback; the tables keep the same keys in the same order
// and the same {placeholders}. Chinese and Japanese use full-width punctuation; each table also
// carries how its language puts a label before a value and one sentence after another.

export const UI_TEXTS = {
    zh: {
        // Language choice
        chooseLanguageTitle: "选择界面语言",
        chooseLanguageBody: "已根据你的系统语言预选，之后可以随时在右上角切换。",
        detectedLanguage: "系统语言",
        languageChangeLater: "之后可以随时更改",
        language: "语言",
        // Punctuation: a label and its value, two sentences in a row
        labelValue: "{label}：{value}",
        sentencePair: "{first}{next}",
        // Update screens and banner
        updateChecking: "正在检查更新…",
        forceUpdateTitle: "需要更新",
        forceUpdateBody: "当前版本已不再受支持，请更新后继续使用。",
        currentVersion: "当前版本",
        latestVersion: "最新版本",
        forceUpdateRequired: "最低支持版本：{version}",
        updateCheckFailed: "无法检查更新",
        updateNow: "立即更新",
        updateDownloading: "正在下载安装程序…",
        updateUnavailable: "更新地址不可用，请联系客服获取安装程序。",
        retry: "重试",
        quitApp: "退出",
        updateAvailable: "新版本 {version} 已可用",
        updateLater: "稍后",
        updateOpened: "安装程序已打开。完成安装后，请重新启动 Kavrel Desktop。",
        updateFailed: "更新失败",
        updateCommandHint: "请在终端中运行以下命令完成安装，然后重新启动 Kavrel Desktop：",
        copyCommand: "复制",
        commandCopied: "已复制",
        // Top bar, sign-in screen, navigation and shell notices
        appSubtitle: "一键配置",
        balanceLabel: "余额",
        logout: "退出登录",
        loadingSession: "正在检查登录状态…",
        heroEyebrow: "KAVRELON",
        heroTitle: "一键配置你的 AI 工具",
        heroLead:
            "登录后，我们会检测 Claude Code、Codex 等工具，复用或创建你的 API Key，并写入 Base URL 和模型。从此无需手动编辑配置文件。",
        step1: "使用 Kavrelon 账号登录",
        step2: "选择本机已安装的工具和模型",
        step3: "点击配置，重启工具，即可开始使用",
        loginButton: "通过浏览器登录",
        waitingBrowser: "正在等待浏览器确认…",
        loginFine: "登录在系统浏览器中完成，桌面应用不会接触你的密码。",
        loginSuccess: "登录成功，已检测本机安装的 AI 工具。",
        passwordChanged: "密码已修改，请重新登录。",
        signOutIncomplete: "退出登录未完成：这台电脑仍保持登录状态。",
        leaveFailedTitle: "最近的更改未能保存",
        leaveFailedHint:
            "窗口保持打开。可以继续工作，稍后关闭时会再试一次；也可以放弃这些更改并退出。",
        keepWorking: "继续工作",
        quitWithoutSaving: "不保存并退出",
        navConnect: "连接",
        navCanvas: "画布",
        navSettings: "设置",
        navMe: "账户",
        // Connect view
        loggedIn: "已登录",
        chooseTools: "选择要连接的工具",
        apiKey: "API Key",
        reading: "读取中…",
        keyAutoCreate: "暂无 API Key —— 配置工具时会自动创建",
        keyCreated: "（为本次配置新建）",
        keyReused: "（复用你已有的 Key）",
        spendWarning: "此 Key 已达到消费上限，配置后的调用可能会被拒绝。",
        runtimeLabel: "运行环境",
        nodeMissing: "缺少 Node.js；基于 npm 的工具会尝试自动安装",
        nodeRefused: "未运行 Node.js",
        configureAll: "一键配置全部（{n}）",
        configuringAll: "配置中…",
        proxyError: "本地代理启动失败",
        proxyPortOtherUser:
            "端口 {port} 被这台电脑上另一个用户的程序占用（{who}）。Claude Desktop 和 Gemini CLI 会把请求发给这个程序，在它停止之前请不要使用这两个工具。本地代理的访问令牌已经更换，代理启动时会写入这两个工具。",
        proxyPortOtherCopy:
            "另一个 Kavrelon Desktop 正在运行并占用端口 {port}；它保持打开时，Claude Desktop 和 Gemini CLI 使用它的本地代理。",
        proxyPortClosing:
            "端口 {port} 上，之前使用它的程序留下的连接仍在关闭，大约一分钟内就会释放。请稍后重试：重新打开“设置”，或重新启动 Kavrelon Desktop。",
        allTitle: "全部支持的工具",
        installedTitle: "已安装的工具",
        showInstalled: "只显示已安装",
        showAll: "显示全部支持的工具",
        installHint: "安装前会先检查运行环境，并可通过 Homebrew 或 winget 安装 Node.js",
        installHintLinux: "安装前会先检查运行环境，缺少 Node.js 时会自动安装",
        notDetected: "未检测到安装",
        badgeConfigured: "已配置 Kavrel",
        badgeNotConfigured: "未配置",
        badgeNotInstalled: "未安装",
        modelLabel: "模型",
        modelNotChosen: "点击“配置”选择模型",
        launchUnavailable: "未找到启动命令，请重新安装或更新此工具。",
        configureShort: "配置",
        launchDesktopTitle: "打开 Codex 桌面应用",
        launchDesktop: "桌面版",
        launchCliTitle: "在终端中启动 Codex CLI",
        launchCli: "启动 CLI",
        launchTool: "启动",
        launching: "启动中…",
        openDownload: "打开下载页面",
        openDownloadShort: "下载",
        installing: "安装/更新中…",
        updateThis: "更新",
        installThis: "安装此工具",
        empty: "未检测到已安装的工具。请安装 Claude Code、Codex 或其他支持的工具，或点击“显示全部支持的工具”。",
        safetyFine:
            "只修改连接字段（Base URL / API Key / 模型）。已有的服务商、MCP 服务器和 hooks 都会保留，每个文件都会先备份。Codex 等工具需要重启后生效。",
        chooseProjectFolder: "选择项目文件夹",
        launched: "已启动 {name}。",
        launchedIn: "已在 {path} 中启动 {name}。",
        // Configure dialog and configuring
        configureTitle: "选择模型",
        closeDialog: "关闭",
        configureBody: "模型列表实时从 Kavrelon 获取。确认后将写入 Base URL、API Key 和模型。",
        noModelsAvailable: "暂时没有可用的模型，请重试。",
        chooseModels: "选择模型（可多选）",
        defaultModel: "默认模型",
        modelPickerHint:
            "列表只包含此工具实际能调用的模型。第一个选中的模型为默认模型，其余模型必须使用相同的协议。",
        singleModelToolHint: "此工具只支持一个默认模型，因此这里只能选择一个。",
        selectedModelsCount: "已选 {n} 个模型",
        claudeCodeModelLimit: "Claude Code 最多可配置 6 个模型。",
        codexProfileHint:
            "Codex 会生成多个配置档：第一个为默认；其他的用 codex --profile kavrelon-2（依此类推）启动。",
        cancel: "取消",
        configuring: "配置中…",
        confirmConfigure: "配置",
        priceSuffix: "每百万 tokens",
        selectModel: "请先选择一个模型。",
        configured: "已配置 {name}。",
        backupAt: "原配置已备份到 {path}。",
        restart: "请重启 {name} 后使用。",
        keepRunning: "使用期间请保持 Kavrel Desktop 运行。",
        allDone: "已配置：{names}。",
        allFailedBelow: "以下工具未能配置：",
        allDoneAll: "已配置：{names}。请重启这些工具后使用。",
        allWarningsBelow: "已配置，但以下事项未完成：",
        onboardingNotUpdated: "{name} 仍可能显示首次运行设置",
        saveLost: "另一个程序在同一时刻保存的 {path} 版本已丢失。",
        saveMaybeLost: "无法确认另一个程序是否在同一时刻保存了 {path}；若有，该版本可能已丢失。",
        savesLost: "另一个程序在应用写入 {path} 期间保存的 {n} 个版本已丢失。",
        savesMaybeLost:
            "无法确认另一个程序是否在应用写入 {path} 期间的 {n} 个时刻保存了它；若有，这些版本可能已丢失。",
        keptAsRead: "应用读取时的文件已保存为 {path}。",
        // Account view
        meTitle: "账户",
        meEmail: "邮箱",
        meBalance: "账户余额",
        meApiKey: "API Key",
        meChangePassword: "修改密码",
        oldPassword: "当前密码",
        newPassword: "新密码",
        confirmPassword: "确认新密码",
        changePassword: "修改密码",
        changingPassword: "正在修改密码…",
        passwordMismatch: "两次输入的新密码不一致。",
        passwordMin: "新密码至少需要 6 个字符。",
        // Settings view
        settingsTitle: "设置",
        settingsProxy: "本地代理",
        settingsProxyRunning: "运行中",
        settingsProxyStopped: "已停止",
        settingsProxyRunningHint:
            "应用保持打开时，Claude Desktop 和 Gemini CLI 通过这个本地端口连接。",
        settingsProxyStoppedHint: "未运行。请重启应用，或重新配置 Claude Desktop / Gemini CLI。",
        settingsStorage: "凭据文件",
        settingsCredentials: "凭据存储",
        settingsVersion: "版本",
        settingsUpdateAvailable: "有可用更新",
        settingsNoUpdate: "已是最新版本",
        settingsCheckUpdates: "检查更新",
        settingsChecking: "检查中…",
        // Canvas list, editor and generation
        canvasTitle: "无限画布",
        canvasHomeHint: "每个新画布都是一个独立任务，有自己的名称。",
        canvasHint:
            "双击或右键点击画布即可添加节点。在参考图节点中上传图片，再把它右侧的连接点拖到图片或视频节点上。",
        canvasCount: "已保存 {n} / 50",
        canvasLimit: "最多可保存 50 个画布。请先删除一个不再需要的画布。",
        canvasLimitHint: "最多保存 50 个画布；删除一个后才能新建。",
        canvasEmpty: "还没有画布，创建第一个吧。",
        canvasHistory: "画布记录",
        newCanvas: "新建画布",
        openCanvas: "打开",
        deleteCanvas: "删除",
        deleteCanvasConfirm: "删除“{name}”？此操作无法撤销。",
        canvasName: "画布名称",
        canvasNodeCount: "{n} 个节点",
        backToCanvases: "返回画布列表",
        untitledCanvas: "未命名画布",
        legacyCanvas: "之前的画布",
        addImage: "添加图片节点",
        addVideo: "添加视频节点",
        addReference: "添加参考图",
        clearCanvas: "清空画布",
        canvasControls: "画布控件",
        zoomIn: "放大",
        zoomOut: "缩小",
        fitView: "适应画面",
        toggleInteractivity: "锁定或解锁画布",
        clearCanvasConfirm: "清空此画布中的所有节点和连线？此操作无法撤销。",
        canvasLoadFailed: "无法加载此画布。它可能已被删除，或本地数据已损坏。",
        canvasCatalogError: "无法加载模型目录。请检查网络或服务状态后重试。",
        canvasSaveFailed: "无法保存画布。请检查本地存储空间后重试。",
        canvasRecovered: "已根据本应用数据库中保存的画布重建画布列表。",
        canvasRecoveredLegacy: "已恢复旧版本保存在本地存储中的画布记录。",
        canvasMigrationFailed:
            "无法迁移旧画布。数据仍保存在这台电脑上；请释放一些空间，然后点击“恢复之前的画布”。",
        retryLegacyMigration: "恢复之前的画布",
        canvasLegacyUnreadable:
            "旧画布的数据已损坏，无法读取，因此无法恢复。数据仍原样保留在这台电脑上。",
        generationInterrupted:
            "上一次生成在保存任务 ID 之前被中断。请重试；如果已扣费，请在网站上查看任务记录。",
        generationTimeout: "生成耗时过长，请稍后重试。",
        generationFailed: "生成失败。",
        // Canvas nodes
        imageNode: "图片",
        videoNode: "视频",
        referenceNode: "参考图",
        deleteNode: "删除节点",
        minimaxH3Hint:
            "MiniMax H3 的首尾帧模式需要同时提供两帧，单张图片无法锁定开场画面。连接的图片会作为参考图使用。如需控制开场画面，请切换到 Agnes 或 Wan。",
        prompt: "提示词",
        promptPlaceholder: "描述你想生成的内容…",
        ratio: "宽高比",
        size: "尺寸",
        resolution: "分辨率",
        aspect: "画面方向",
        aspectLandscape: "横屏",
        aspectPortrait: "竖屏",
        seconds: "时长（秒）",
        referenceImages: "参考图",
        firstFrame: "首帧",
        promptSkill: "启用提示词增强",
        referenceExpired: "这张参考图已超过 2 小时，不会被使用。请重新生成图片。",
        referenceUnsupported: "此模型不支持参考图，这条连线将被忽略。",
        connectedReference: "已连接参考图",
        useConnectedImage: "使用连接的图片",
        generate: "生成",
        generating: "生成中…",
        outputEmpty: "生成结果将显示在这里",
        previousResult: "上一次的结果",
        referenceHint: "上传本地图片，然后把右侧连接点拖到图片或视频节点上。",
        chooseImage: "选择图片",
        replaceImage: "更换图片",
        removeImage: "移除",
        referenceTooLarge: "压缩后图片仍大于 1 MB，请换一张图片。",
        referenceUnreadable: "无法读取这张图片，请使用 JPEG、PNG 或 WebP 格式。",
        // Common failures, recognised from the native error texts
        failureUnreachable: "无法连接到服务器。请检查网络连接后重试。",
        failureTimeout: "服务器响应超时。请稍后重试。",
        failureHttp: "服务器返回了错误（HTTP {status}）。",
        failurePortTaken: "端口 {port} 已被其他程序占用。请关闭该程序后重新启动 Kavrel Desktop。",
        // A folder or link another account could change: nothing was written
        folderOthersCanWrite:
            "Kavrelon Desktop 没有写入任何内容：这台电脑上的其他用户可以修改文件夹 {path}。请在终端中运行 {command} 取消他们的写入权限，然后重试。",
        folderOtherOwner:
            "Kavrelon Desktop 没有写入任何内容：文件夹 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。",
        linkOtherOwner:
            "Kavrelon Desktop 没有写入任何内容：链接 {path} 属于这台电脑上的另一个用户，可能指向任何位置。请删除这个链接，然后重试。",
        runFolderOthersCanWrite:
            "Kavrelon Desktop 没有运行任何程序：这台电脑上的其他用户可以修改文件夹 {path}。请在终端中运行 {command} 取消他们的写入权限，然后重试。",
        runFolderOtherOwner:
            "Kavrelon Desktop 没有运行任何程序：文件夹 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。",
        runLinkOtherOwner:
            "Kavrelon Desktop 没有运行任何程序：链接 {path} 属于这台电脑上的另一个用户，可能指向任何位置。请删除这个链接，然后重试。",
        runFileOthersCanWrite:
            "Kavrelon Desktop 没有运行任何程序：这台电脑上的其他用户可以修改文件 {path}。请在终端中运行 {command} 取消他们的写入权限，然后重试。",
        runFileOtherOwner:
            "Kavrelon Desktop 没有运行任何程序：文件 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。",
        // A folder left off a launched tool's PATH: another account could have put programs there
        pathFolderOthersCanWrite:
            "{entry} 没有放入它的 PATH：这台电脑上的其他用户可以修改文件夹 {path}。请在终端中运行 {command} 取消他们的写入权限。",
        pathFolderOtherOwner:
            "{entry} 没有放入它的 PATH：文件夹 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你。",
        pathLinkOtherOwner:
            "{entry} 没有放入它的 PATH：链接 {path} 属于这台电脑上的另一个用户，可能指向任何位置。请删除这个链接。",
        pathFileOtherOwner:
            "{entry} 没有放入它的 PATH：文件 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你。",
        pathFileOthersCanWrite:
            "{entry} 没有放入它的 PATH：这台电脑上的其他用户可以修改文件 {path}。请在终端中运行 {command} 取消他们的写入权限。",
        // What npm reads and where it installs, another account could change: npm did not run
        npmSettingsFolderOthersCanWrite:
            "Kavrelon Desktop 没有运行 npm：npm 会从 {file} 读取设置，而这台电脑上的其他用户可以修改文件夹 {path}。请在终端中运行 {command} 取消他们的写入权限，或删除指向该文件的 npm 设置或 NPM_CONFIG_ 环境变量，然后重试。",
        npmSettingsFolderOtherOwner:
            "Kavrelon Desktop 没有运行 npm：npm 会从 {file} 读取设置，而文件夹 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，或删除指向该文件的 npm 设置或 NPM_CONFIG_ 环境变量，然后重试。",
        npmSettingsLinkOtherOwner:
            "Kavrelon Desktop 没有运行 npm：npm 会从 {file} 读取设置，而链接 {path} 属于这台电脑上的另一个用户，可能指向任何位置。请删除这个链接，或删除指向该文件的 npm 设置或 NPM_CONFIG_ 环境变量，然后重试。",
        npmSettingsFileOtherOwner:
            "Kavrelon Desktop 没有运行 npm：npm 会从 {file} 读取设置，而文件 {path} 属于这台电脑上的另一个用户。请删除 {file}，或删除指向它的 npm 设置或 NPM_CONFIG_ 环境变量，然后重试。",
        npmSettingsFileOthersCanWrite:
            "Kavrelon Desktop 没有运行 npm：npm 会从 {file} 读取设置，而这台电脑上的其他用户可以修改文件 {path}。请在终端中运行 {command} 取消他们的写入权限，然后重试。",
        npmPrefixFolderOthersCanWrite:
            "Kavrelon Desktop 没有安装任何内容：npm 会安装到 {prefix}，而这台电脑上的其他用户可以修改文件夹 {path}。请在终端中运行 {command} 取消他们的写入权限，或把 npm 的 prefix 设置为你自己的文件夹，然后重试。",
        npmPrefixFolderOtherOwner:
            "Kavrelon Desktop 没有安装任何内容：npm 会安装到 {prefix}，而文件夹 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，或把 npm 的 prefix 设置为你自己的文件夹，然后重试。",
        npmPrefixLinkOtherOwner:
            "Kavrelon Desktop 没有安装任何内容：npm 会安装到 {prefix}，而链接 {path} 属于这台电脑上的另一个用户，可能指向任何位置。请删除这个链接，或把 npm 的 prefix 设置为你自己的文件夹，然后重试。",
        // A program behind more interpreters than the system runs one inside another
        runTooManyInterpreters:
            "Kavrelon Desktop 没有运行任何程序：这个程序要经过超过 {depth} 层的解释器（#! 行）才运行，一直到 {path}，超出了 Kavrelon Desktop 能检查的范围。请缩短这条解释器链，然后重试。",
        pathTooManyInterpreters:
            "{entry} 没有放入它的 PATH：其中的一个程序要经过超过 {depth} 层的解释器（#! 行）才运行，一直到 {path}。",
        // A setting that names a program to run or a file to load another account could change
        settingFolderOthersCanWrite:
            "Kavrelon Desktop 没有运行任何程序：{setting} 指向 {named}，而这台电脑上的其他用户可以修改文件夹 {path}。请在终端中运行 {command} 取消他们的写入权限，或从 {setting} 中删除 {named}，然后重试。",
        settingFolderOtherOwner:
            "Kavrelon Desktop 没有运行任何程序：{setting} 指向 {named}，而文件夹 {path} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，或从 {setting} 中删除 {named}，然后重试。",
        settingLinkOtherOwner:
            "Kavrelon Desktop 没有运行任何程序：{setting} 指向 {named}，而链接 {path} 属于这台电脑上的另一个用户，可能指向任何位置。请删除这个链接，或从 {setting} 中删除 {named}，然后重试。",
        settingFileOtherOwner:
            "Kavrelon Desktop 没有运行任何程序：{setting} 指向 {named}，而文件 {path} 属于这台电脑上的另一个用户。请从 {setting} 中删除 {named}，然后重试。",
        settingFileOthersCanWrite:
            "Kavrelon Desktop 没有运行任何程序：{setting} 指向 {named}，而这台电脑上的其他用户可以修改文件 {path}。请在终端中运行 {command} 取消他们的写入权限，或从 {setting} 中删除 {named}，然后重试。",
        settingUnknown:
            "Kavrelon Desktop 没有运行任何程序：{setting} 指向 {named}，但无法确定它是哪个程序或文件（会从当时所在的文件夹查找）。请用完整路径指定它，或从 {setting} 中删除它，然后重试。",
        // Installing and updating a tool: its progress, why it failed
        installProgress: "正在安装 {name}…（已用 {elapsed}）",
        updateProgress: "正在更新 {name}…（已用 {elapsed}）",
        elapsedSeconds: "{n} 秒",
        elapsedMinutes: "{m} 分 {s} 秒",
        toolInstallFailed: "{name} 安装失败。",
        toolUpdateFailed: "{name} 更新失败。",
        toolInstallFailedBecause: "{name} 安装失败：{reason}。",
        toolUpdateFailedBecause: "{name} 更新失败：{reason}。",
        toolInstalled: "{name} 已安装。配置后请重启它。",
        toolUpdated: "{name} 已更新。",
        toolInstalledOrUpdated: "{name} 已安装或更新。",
        claudeDesktopDownloadOpened:
            "已打开 Claude Desktop 下载页面。安装后请重新打开 Kavrel Desktop。",
        installReasonRegistry: "无法连接 npm 软件包仓库",
        installReasonNetwork: "无法连接下载服务器",
        installReasonDiskFull: "磁盘空间已满",
        installReasonPermission: "没有写入权限",
        installReasonTimeout: "安装程序运行超时，已被停止",
        failureDetails: "详细信息",
        // The items of a long list beyond the first few, folded under this line
        moreItems: "另外 {n} 项",
        // The graph's screen-reader texts, the update's own failures, files that cannot be saved
        updateDigestMismatch: "下载的安装程序与公布的校验值不符，已被删除。请重试。",
        updateTooLarge: "安装程序超过 250 MB 的上限，未予保留。",
        updateInstallerBusy: "另一个 Kavrelon Desktop 正在打开安装程序。请等它完成后重试。",
        updateCutOff: "下载中途被中断，安装程序没有完整下载。请重试。",
        updateDiskFull: "磁盘空间已满，无法保存安装程序。请释放一些空间后重试。",
        updateFolderBlocked:
            "更新文件夹（或它上层的文件夹）所在的位置是一个文件，无法保存安装程序。请移走该文件后重试。",
        saveFilesFailed: "Kavrelon Desktop 无法保存它的文件：{reason}。",
        saveReasonReadOnly: "所在的磁盘或文件夹是只读的",
        userAndUid: "{name}，uid {uid}",
        flowNodeRole: "节点",
        flowEdgeRole: "连线",
        flowEdgeLabel: "连线：{source} → {target}",
        flowNodeHint: "按 Enter 或空格键选中节点。按 Backspace 删除节点，按 Esc 取消。",
        flowNodeHintKeys:
            "按 Enter 或空格键选中节点，然后可以用方向键移动它。按 Backspace 删除节点，按 Esc 取消。",
        flowNodeMoved: "已移动选中的节点。新位置：x {x}，y {y}。",
        flowEdgeHint: "按 Enter 或空格键选中连线，然后可以按 Backspace 删除它，或按 Esc 取消。",
        // Kept in every table, shown by no screen
        chooseModel: "此工具使用的模型",
        configureSelectedModel: "已选择",
        codexDesktopUnavailable: "未检测到 Codex 桌面应用",
        noCompatibleModels: "没有适用于此工具的模型。请重试或联系客服。",
        configureThis: "配置此工具",
        canvasSubtitle: "把图片节点连接到视频节点，使用你的 Kavrelon 余额生成。",
        cost: "预计费用",
        allFailed: "失败：{names}。",
        // What the native side could not do, said as a sentence of its own; why, when the system said it, as another; the native text under both
        stepHomeUnknown: "Kavrelon Desktop 找不到你的主文件夹，或该工具保存设置的文件夹。",
        stepAgentDirSetting: "PI_CODING_AGENT_DIR 必须是以 / 开头的完整文件夹路径。",
        stepConfigUnexpected:
            "该工具的某个配置文件不是它自己写出的格式，Kavrelon Desktop 没有改动它。",
        stepConfigReadOnly: "该工具的某个配置文件是只读的，Kavrelon Desktop 没有改动它。",
        stepConfigRead: "无法读取该工具的配置文件。",
        stepConfigWrite: "无法写入该工具的配置。",
        stepConfigPutBack: "无法把某个配置文件恢复原样；它原来的内容另外保存着（见下方）。",
        stepConfigRace: "另一个程序同时修改了某个配置文件；两个版本都已保留（见下方）。",
        stepBackup: "无法备份该工具的配置，因此没有改动它。",
        stepMinimaxLock: "MiniMax Code 的配置被另一个程序锁定。请关闭 MiniMax Code 后重试。",
        stepConfigBusy:
            "Kavrelon Desktop 写入该工具的某个配置文件时，另一个程序修改了它，因此没有做任何改动。请关闭那个程序后重试。",
        stepConfigOverwritten:
            "Kavrelon Desktop 刚配置好该工具的某个配置文件，另一个程序就覆盖了它；该文件现在保存的是那个程序写入的内容。请关闭那个程序后重试。",
        stepConfigSaveLost:
            "Kavrelon Desktop 替换该工具的某个配置文件时，另一个程序恰好保存了它，那个程序保存的版本已丢失。请关闭那个程序后重试。",
        stepConfigSaveMaybeLost:
            "Kavrelon Desktop 替换该工具的某个配置文件时，另一个程序正在修改它；其文件夹中同时发生的变化太多，无法判断那个程序保存的版本是否已丢失。请关闭那个程序后重试。",
        stepConfigSavesLost:
            "Kavrelon Desktop 替换并恢复该工具的某个配置文件时，另一个程序多次恰好保存了它，那个程序保存的这些版本已丢失。请关闭那个程序后重试。",
        stepConfigSavesMaybeLost:
            "Kavrelon Desktop 替换并恢复该工具的某个配置文件时，另一个程序正在修改它；那个程序保存的多个版本已丢失或可能已丢失（其文件夹中同时发生的变化太多，无法判断）。请关闭那个程序后重试。",
        stepWatchFolder:
            "Kavrelon Desktop 没有替换文件夹 {path} 中的文件：它无法监视该文件夹，另一个程序同时在那里保存的内容可能会被悄悄替换。",
        watchLimitReached:
            "Kavrelon Desktop 没有替换文件夹 {path} 中的文件：你的用户已达到系统可监视文件夹数量的上限，因此无法监视该文件夹中其他程序的保存。请在终端中以 root 身份运行 {command} 提高上限，然后重试。",
        stepNpmSettings: "Kavrelon Desktop 无法询问 npm 会读取哪些设置文件，因此没有运行 npm。",
        stepModels: "请从列表中选择 1 到 24 个模型。",
        stepUnsupported: "Kavrelon Desktop 无法在这里为该工具执行此操作。",
        stepInternal: "Kavrelon Desktop 内部出错。请重试；如果再次出现，请重新启动它。",
        stepKeyNotStored: "这台电脑上没有保存 API 密钥。请退出登录后重新登录。",
        stepKeyRefused: "Kavrelon 服务没有为这台电脑提供 API 密钥。",
        stepInvalidAnswer: "服务器返回的内容 Kavrelon Desktop 无法读取。请稍后重试。",
        stepRequest: "向服务器发送请求失败。",
        stepClient: "Kavrelon Desktop 无法建立与服务器的连接。",
        stepPasswordSignOut: "密码已更改，但这台电脑未能清除旧的登录信息。请退出登录后重新登录。",
        stepCredentialRemove: "无法从这台电脑上删除已保存的登录信息。",
        stepNotSignedIn: "你尚未登录。请重新登录。",
        stepSignIn: "通过浏览器登录没有完成。请重试。",
        stepSignInTimeout: "登录等待时间过长。请重试。",
        stepBrowser: "Kavrelon Desktop 无法打开你的网页浏览器。",
        stepSaveFiles: "Kavrelon Desktop 无法保存它的文件。",
        stepRefusedUnchecked:
            "Kavrelon Desktop 没有写入或运行任何内容：它无法检查谁可以修改路径上的某个文件夹。",
        stepPathUnchecked: "{entry} 没有放入它的 PATH：Kavrelon Desktop 无法检查谁可以修改它。",
        stepDesktopNotInstalled: "桌面应用尚未安装。请先安装。",
        stepDesktopOpen: "无法打开桌面应用。",
        stepFolderGone: "你选择的项目文件夹已不存在。请另选一个。",
        stepFolderUnreadable: "无法读取你选择的项目文件夹。",
        stepToolNotInstalled: "{name} 尚未安装。",
        stepTerminal: "Kavrelon Desktop 无法为该工具打开终端窗口。",
        stepDownloadFolder: "无法创建下载文件夹。",
        stepDownload: "安装所需的下载失败。",
        stepDownloadPage: "无法在浏览器中打开 Claude Desktop 下载页面。",
        stepInstall: "该工具安装失败。",
        stepNodeSetup: "无法为该工具安装 Node.js。",
        stepNodeVersion: "该工具需要的 Node.js 版本与 Kavrelon Desktop 在这里能安装的版本不同。",
        stepUpdateAddress: "更新的下载地址不受 Kavrelon Desktop 信任，未下载任何内容。",
        stepUpdateCheckFirst: "请先检查更新，然后再安装。",
        stepUpdateIncomplete: "更新说明不完整，未下载任何内容。",
        stepUpdateNotDeb: "提供的更新不是 Debian 软件包，未下载。",
        stepUpdateSave: "无法保存安装程序。",
        stepUpdateOpen: "这台电脑上没有安装程序能打开下载的软件包。",
        stepGatewayStart: "本地网关无法在端口 {port} 上启动。",
        // Why, as the system said it
        causePermission: "权限不足。",
        causeReadOnly: "磁盘或文件夹是只读的。",
        causeDiskFull: "磁盘空间已满。",
        causeNameTooLong: "路径中的某个名称太长。",
        causeLinkLoop: "路径中的某个链接形成了循环。",
        causeMissing: "路径中的某个文件或文件夹不存在。",
        causeFileInWay: "应为文件夹的位置上是一个文件。",
        causeFolderInWay: "应为文件的位置上是一个文件夹。",
        causeDiskError: "磁盘报告了错误。",
        causeBusy: "文件正被其他程序使用。",
        causeTooManyFiles: "打开的文件太多。",
        causeNoMemory: "内存不足。",
        causeOtherDisk: "文件与它要去的位置不在同一个磁盘上。",
        causeFolderNotEmpty: "一个本应为空的文件夹中仍有内容。",
        causeInvalid: "系统不接受此请求：磁盘可能不支持该操作，或某个名称含有磁盘无法保存的字符。",
        causeUnsupported: "磁盘或系统不支持此操作。",
        causeTryAgain: "系统暂时达到了某项上限。请稍后重试。",
        causeInterrupted: "操作被系统中断。请重试。",
        causeStale: "网络驱动器找不到路径中的某个文件或文件夹了。",
        causeConnectionLost: "连接的另一端（网络驱动器、程序或服务器）已断开。",
        causeConnectionRefused: "另一端没有程序接受连接。",
        causeTimedOut: "另一端没有及时响应。",
        causeNetworkUnavailable: "网络或所需的地址不可用。",
        causeAddressInUse: "另一个程序已在使用该网络地址。",
        causeDamaged: "磁盘的文件系统已损坏，需要检查。",
        causeNoDevice: "所在的磁盘或设备不存在。",
        causeTooLarge: "大小超出了磁盘或系统允许的上限。",
        causeTooManyLinks: "某个文件夹或文件的链接或条目数已达到磁盘允许的上限。",
        causeLockFailed: "系统无法锁定该文件。",
        causeArgumentsTooLong: "程序的命令行和环境变量超出了系统允许的长度。",
        causeNotRunnable: "该程序或它需要的库无法在这台电脑上运行。",
        causeProcessGone: "该程序已经结束。",
        causeKeyUnavailable: "用于解锁路径中加密文件夹的密钥不可用。",
        causeSystemFault: "系统报告了意外的故障。",
    },
    en: {
        // Language choice
        chooseLanguageTitle: "Choose your language",
        chooseLanguageBody:
            "We preselected your system language. You can change it anytime in the top-right corner.",
        detectedLanguage: "System language",
        languageChangeLater: "You can change this later",
        language: "Language",
        // Punctuation: a label and its value, two sentences in a row
        labelValue: "{label}: {value}",
        sentencePair: "{first} {next}",
        // Update screens and banner
        updateChecking: "Checking for updates…",
        forceUpdateTitle: "Update required",
        forceUpdateBody: "This version is no longer supported. Update to continue.",
        currentVersion: "Current version",
        latestVersion: "Latest version",
        forceUpdateRequired: "Minimum supported version: {version}",
        updateCheckFailed: "Could not check for updates",
        updateNow: "Update now",
        updateDownloading: "Downloading installer…",
        updateUnavailable: "The update URL is unavailable. Contact support for an installer.",
        retry: "Retry",
        quitApp: "Quit",
        updateAvailable: "Version {version} is available",
        updateLater: "Later",
        updateOpened: "The installer is open. Finish installation, then restart Kavrel Desktop.",
        updateFailed: "Update failed",
        updateCommandHint:
            "Install it from a terminal with this command, then restart Kavrel Desktop:",
        copyCommand: "Copy",
        commandCopied: "Copied",
        // Top bar, sign-in screen, navigation and shell notices
        appSubtitle: "One-click setup",
        balanceLabel: "Balance",
        logout: "Sign out",
        loadingSession: "Checking sign-in status…",
        heroEyebrow: "KAVRELON",
        heroTitle: "Configure your AI tools in one click",
        heroLead:
            "Sign in and we detect Claude Code, Codex and more, reuse or create your API key, then write the Base URL and model. No more editing config files by hand.",
        step1: "Sign in with your Kavrelon account",
        step2: "Pick the tools installed on this computer and a model",
        step3: "Click configure, restart the tool, and start using it",
        loginButton: "Sign in with browser",
        waitingBrowser: "Waiting for browser approval…",
        loginFine:
            "Sign-in happens in your system browser; the desktop app never sees your password.",
        loginSuccess: "Signed in. Installed AI tools have been detected.",
        passwordChanged: "Password changed. Please sign in again.",
        signOutIncomplete: "Signing out did not complete: this computer is still signed in.",
        leaveFailedTitle: "Your latest changes could not be saved",
        leaveFailedHint:
            "The window stays open. Keep working and it tries again when you close it, or quit without these changes.",
        keepWorking: "Keep working",
        quitWithoutSaving: "Quit without saving",
        navConnect: "Connect",
        navCanvas: "Canvas",
        navSettings: "Settings",
        navMe: "Account",
        // Connect view
        loggedIn: "Signed in",
        chooseTools: "Choose the tools to connect",
        apiKey: "API key",
        reading: "Reading…",
        keyAutoCreate: "No API key yet — one will be created when you configure a tool",
        keyCreated: "(created for this setup)",
        keyReused: "(reusing your existing key)",
        spendWarning:
            "This key has reached its spend limit; calls may be rejected after configuration.",
        runtimeLabel: "Runtime",
        nodeMissing: "Node.js is missing; npm-based tools will try to install it automatically",
        nodeRefused: "Node.js was not run",
        configureAll: "Configure all ({n})",
        configuringAll: "Configuring…",
        proxyError: "Local proxy failed to start",
        proxyPortOtherUser:
            "Port {port} is held by a program of another user of this computer ({who}). Claude Desktop and Gemini CLI would send their requests to that program: do not use them until it has stopped. The local proxy's access token has been replaced; the two tools get the new one when the proxy starts.",
        proxyPortOtherCopy:
            "Another copy of Kavrelon Desktop is running and holds port {port}; while it stays open, Claude Desktop and Gemini CLI use its local proxy.",
        proxyPortClosing:
            "Port {port} is still closing the connections of a program that used it before; it is free again within about a minute. Try again shortly: open Settings again, or restart Kavrelon Desktop.",
        allTitle: "All supported tools",
        installedTitle: "Installed tools",
        showInstalled: "Show installed only",
        showAll: "Show all supported tools",
        installHint:
            "Install checks the runtime first and can provision Node.js via Homebrew or winget",
        installHintLinux:
            "Install checks the runtime first and sets up Node.js itself when it is missing",
        notDetected: "Installation not detected",
        badgeConfigured: "Kavrel configured",
        badgeNotConfigured: "Not configured",
        badgeNotInstalled: "Not installed",
        modelLabel: "Model",
        modelNotChosen: "Click Configure to choose a model",
        launchUnavailable: "Launch command not found. Reinstall or update this tool.",
        configureShort: "Configure",
        launchDesktopTitle: "Open the Codex desktop app",
        launchDesktop: "Desktop",
        launchCliTitle: "Launch Codex CLI in a terminal",
        launchCli: "Launch CLI",
        launchTool: "Launch",
        launching: "Launching…",
        openDownload: "Open download page",
        openDownloadShort: "Download",
        installing: "Installing / updating…",
        updateThis: "Update",
        installThis: "Install this tool",
        empty: "No installed tools were detected. Install Claude Code, Codex or another supported tool, or click “Show all supported tools”.",
        safetyFine:
            "Only connection fields (Base URL / API key / model) are changed. Existing providers, MCP servers and hooks are preserved, and every file is backed up first. Codex and similar tools need a restart.",
        chooseProjectFolder: "Choose project folder",
        launched: "{name} has been launched.",
        launchedIn: "{name} has been launched in {path}.",
        // Configure dialog and configuring
        configureTitle: "Choose a model",
        closeDialog: "Close",
        configureBody:
            "Models are fetched live from Kavrelon. Confirming writes the Base URL, API key and model.",
        noModelsAvailable: "No models are available right now. Retry.",
        chooseModels: "Choose models (multiple allowed)",
        defaultModel: "Default model",
        modelPickerHint:
            "Models are filtered to what this tool can actually call. The first selected model is the default; additional selections must share its protocol.",
        singleModelToolHint:
            "This tool supports one default model, so only one can be selected here.",
        selectedModelsCount: "{n} models selected",
        claudeCodeModelLimit: "Claude Code can be configured with up to 6 models.",
        codexProfileHint:
            "Codex gets multiple profiles: the first is default; launch another with codex --profile kavrelon-2 (and so on).",
        cancel: "Cancel",
        configuring: "Configuring…",
        confirmConfigure: "Configure",
        priceSuffix: "per 1M tokens",
        selectModel: "Choose a model first.",
        configured: "{name} configured.",
        backupAt: "Previous config backed up to {path}.",
        restart: "Restart {name} to use it.",
        keepRunning: "Keep Kavrel Desktop running while you use it.",
        allDone: "Configured: {names}.",
        allFailedBelow: "These tools could not be configured:",
        allDoneAll: "Configured: {names}. Restart the tools to use them.",
        allWarningsBelow: "Configured, but not everything was done:",
        onboardingNotUpdated: "{name} may still show its first-run setup",
        saveLost: "The version of {path} that another program saved at the same moment is lost.",
        saveMaybeLost:
            "Whether another program saved {path} at the same moment could not be checked; such a version may be lost.",
        savesLost:
            "{n} versions of {path} that another program saved while the app was writing it are lost.",
        savesMaybeLost:
            "Whether another program saved {path} at {n} moments while the app was writing it could not be checked; such versions may be lost.",
        keptAsRead: "The file as the app read it is kept as {path}.",
        // Account view
        meTitle: "Account",
        meEmail: "Email",
        meBalance: "Account balance",
        meApiKey: "API key",
        meChangePassword: "Change password",
        oldPassword: "Current password",
        newPassword: "New password",
        confirmPassword: "Confirm new password",
        changePassword: "Change password",
        changingPassword: "Changing password…",
        passwordMismatch: "The new passwords do not match.",
        passwordMin: "The new password must be at least 6 characters.",
        // Settings view
        settingsTitle: "Settings",
        settingsProxy: "Local proxy",
        settingsProxyRunning: "Running",
        settingsProxyStopped: "Stopped",
        settingsProxyRunningHint:
            "Claude Desktop and Gemini CLI use this local port while the app stays open.",
        settingsProxyStoppedHint:
            "Not running. Restart the app, or configure Claude Desktop / Gemini CLI again.",
        settingsStorage: "Credential file",
        settingsCredentials: "Credential storage",
        settingsVersion: "Version",
        settingsUpdateAvailable: "An update is available",
        settingsNoUpdate: "You are up to date",
        settingsCheckUpdates: "Check for updates",
        settingsChecking: "Checking…",
        // Canvas list, editor and generation
        canvasTitle: "Infinite canvas",
        canvasHomeHint: "Each new canvas is a separate task with its own name.",
        canvasHint:
            "Double-click or right-click the canvas to add a node. Upload an image in a reference node, then drag its right handle to an image or video node.",
        canvasCount: "{n} / 50 saved",
        canvasLimit: "You can save up to 50 canvases. Delete one you no longer need first.",
        canvasLimitHint: "Up to 50 saved canvases; delete one to create another.",
        canvasEmpty: "No canvases yet. Create your first one.",
        canvasHistory: "Canvas history",
        newCanvas: "New canvas",
        openCanvas: "Open",
        deleteCanvas: "Delete",
        deleteCanvasConfirm: "Delete “{name}”? This cannot be undone.",
        canvasName: "Canvas name",
        canvasNodeCount: "{n} nodes",
        backToCanvases: "Back to canvases",
        untitledCanvas: "Untitled canvas",
        legacyCanvas: "Previous canvas",
        addImage: "Add image node",
        addVideo: "Add video node",
        addReference: "Add reference image",
        clearCanvas: "Clear canvas",
        canvasControls: "Canvas controls",
        zoomIn: "Zoom in",
        zoomOut: "Zoom out",
        fitView: "Fit view",
        toggleInteractivity: "Lock or unlock the canvas",
        clearCanvasConfirm:
            "Clear all nodes and connections in this canvas? This cannot be undone.",
        canvasLoadFailed:
            "Could not load this canvas. It may have been deleted or its local data is damaged.",
        canvasCatalogError:
            "Could not load the model catalog. Check your network or service status, then retry.",
        canvasSaveFailed: "Could not save the canvas. Check local storage space and retry.",
        canvasRecovered: "Rebuilt the canvas list from the canvases saved in this app's database.",
        canvasRecoveredLegacy:
            "Recovered the canvas records an earlier version kept in local storage.",
        canvasMigrationFailed:
            "Could not migrate the old canvas. Its data is still on this computer; free some space and press Restore previous canvas.",
        retryLegacyMigration: "Restore previous canvas",
        canvasLegacyUnreadable:
            "The old canvas from an earlier version is damaged and cannot be read, so it cannot be restored. Its data is left unchanged on this computer.",
        generationInterrupted:
            "The previous generation was interrupted before its task id was saved. Try again; if you were charged, check the task history on the website.",
        generationTimeout: "Generation took too long. Please try again shortly.",
        generationFailed: "Generation failed.",
        // Canvas nodes
        imageNode: "Image",
        videoNode: "Video",
        referenceNode: "Reference image",
        deleteNode: "Delete node",
        minimaxH3Hint:
            "MiniMax H3's first/last-frame mode requires both frames; a single image cannot lock the opening frame. If you connect an image, it is used as a reference image. To control the opening frame, switch to Agnes or Wan.",
        prompt: "Prompt",
        promptPlaceholder: "Describe what you want to generate…",
        ratio: "Aspect ratio",
        size: "Size",
        resolution: "Resolution",
        aspect: "Aspect",
        aspectLandscape: "Landscape",
        aspectPortrait: "Portrait",
        seconds: "Seconds",
        referenceImages: "Reference",
        firstFrame: "First frame",
        promptSkill: "Enable prompt enhancement",
        referenceExpired:
            "This reference image is older than 2 hours and will not be used. Generate the image again.",
        referenceUnsupported:
            "This model does not accept reference images; this connection will be ignored.",
        connectedReference: "Reference image connected",
        useConnectedImage: "Use connected image",
        generate: "Generate",
        generating: "Generating…",
        outputEmpty: "The result will appear here",
        previousResult: "Previous result",
        referenceHint:
            "Upload a local image, then drag the right handle to an image or video node.",
        chooseImage: "Choose image",
        replaceImage: "Replace image",
        removeImage: "Remove",
        referenceTooLarge:
            "The image is still larger than 1 MB after compression. Use another image.",
        referenceUnreadable: "Could not read this image. Use JPEG, PNG or WebP.",
        // Common failures, recognised from the native error texts
        failureUnreachable:
            "Could not connect to the server. Check your network connection and try again.",
        failureTimeout: "The server did not answer in time. Try again in a moment.",
        failureHttp: "The server answered with an error (HTTP {status}).",
        failurePortTaken:
            "Port {port} is already used by another program. Close that program, then restart Kavrel Desktop.",
        // A folder or link another account could change: nothing was written
        folderOthersCanWrite:
            "Kavrelon Desktop stopped before writing: other users of this computer can change the folder {path}. Remove their write access with {command} in a terminal, then try again.",
        folderOtherOwner:
            "Kavrelon Desktop stopped before writing: the folder {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.",
        linkOtherOwner:
            "Kavrelon Desktop stopped before writing: the link {path} belongs to another user of this computer and could lead anywhere. Remove the link, then try again.",
        runFolderOthersCanWrite:
            "Kavrelon Desktop stopped before running a program: other users of this computer can change the folder {path}. Remove their write access with {command} in a terminal, then try again.",
        runFolderOtherOwner:
            "Kavrelon Desktop stopped before running a program: the folder {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.",
        runLinkOtherOwner:
            "Kavrelon Desktop stopped before running a program: the link {path} belongs to another user of this computer and could lead anywhere. Remove the link, then try again.",
        runFileOthersCanWrite:
            "Kavrelon Desktop stopped before running a program: other users of this computer can change the file {path}. Remove their write access with {command} in a terminal, then try again.",
        runFileOtherOwner:
            "Kavrelon Desktop stopped before running a program: the file {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.",
        // A folder left off a launched tool's PATH: another account could have put programs there
        pathFolderOthersCanWrite:
            "{entry} was left off its PATH: other users of this computer can change the folder {path}. Remove their write access with {command} in a terminal.",
        pathFolderOtherOwner:
            "{entry} was left off its PATH: the folder {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you.",
        pathLinkOtherOwner:
            "{entry} was left off its PATH: the link {path} belongs to another user of this computer and could lead anywhere. Remove the link.",
        pathFileOtherOwner:
            "{entry} was left off its PATH: the file {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you.",
        pathFileOthersCanWrite:
            "{entry} was left off its PATH: other users of this computer can change the file {path}. Remove their write access with {command} in a terminal.",
        // What npm reads and where it installs, another account could change: npm did not run
        npmSettingsFolderOthersCanWrite:
            "Kavrelon Desktop stopped before running npm: npm would read its settings from {file}, and other users of this computer can change the folder {path}. Remove their write access with {command} in a terminal, or remove the npm setting or NPM_CONFIG_ variable that names the file, then try again.",
        npmSettingsFolderOtherOwner:
            "Kavrelon Desktop stopped before running npm: npm would read its settings from {file}, and the folder {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, or remove the npm setting or NPM_CONFIG_ variable that names the file, then try again.",
        npmSettingsLinkOtherOwner:
            "Kavrelon Desktop stopped before running npm: npm would read its settings from {file}, and the link {path} belongs to another user of this computer and could lead anywhere. Remove the link, or the npm setting or NPM_CONFIG_ variable that names the file, then try again.",
        npmSettingsFileOtherOwner:
            "Kavrelon Desktop stopped before running npm: npm would read its settings from {file}, and the file {path} belongs to another user of this computer. Remove {file}, or the npm setting or NPM_CONFIG_ variable that names it, then try again.",
        npmSettingsFileOthersCanWrite:
            "Kavrelon Desktop stopped before running npm: npm would read its settings from {file}, and other users of this computer can change the file {path}. Remove their write access with {command} in a terminal, then try again.",
        npmPrefixFolderOthersCanWrite:
            "Kavrelon Desktop stopped before installing: npm would install into {prefix}, and other users of this computer can change the folder {path}. Remove their write access with {command} in a terminal, or set npm's prefix to a folder of your own, then try again.",
        npmPrefixFolderOtherOwner:
            "Kavrelon Desktop stopped before installing: npm would install into {prefix}, and the folder {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, or set npm's prefix to a folder of your own, then try again.",
        npmPrefixLinkOtherOwner:
            "Kavrelon Desktop stopped before installing: npm would install into {prefix}, and the link {path} belongs to another user of this computer and could lead anywhere. Remove the link, or set npm's prefix to a folder of your own, then try again.",
        // A program behind more interpreters than the system runs one inside another
        runTooManyInterpreters:
            "Kavrelon Desktop stopped before running a program: it runs through a chain of interpreters (#! lines) more than {depth} deep, to {path}, further than Kavrelon Desktop can check. Shorten the chain, then try again.",
        pathTooManyInterpreters:
            "{entry} was left off its PATH: a program there runs through a chain of interpreters (#! lines) more than {depth} deep, to {path}.",
        // A setting that names a program to run or a file to load another account could change
        settingFolderOthersCanWrite:
            "Kavrelon Desktop stopped before running a program: {setting} names {named}, and other users of this computer can change the folder {path}. Remove their write access with {command} in a terminal, or remove {named} from {setting}, then try again.",
        settingFolderOtherOwner:
            "Kavrelon Desktop stopped before running a program: {setting} names {named}, and the folder {path} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, or remove {named} from {setting}, then try again.",
        settingLinkOtherOwner:
            "Kavrelon Desktop stopped before running a program: {setting} names {named}, and the link {path} belongs to another user of this computer and could lead anywhere. Remove the link, or remove {named} from {setting}, then try again.",
        settingFileOtherOwner:
            "Kavrelon Desktop stopped before running a program: {setting} names {named}, and the file {path} belongs to another user of this computer. Remove {named} from {setting}, then try again.",
        settingFileOthersCanWrite:
            "Kavrelon Desktop stopped before running a program: {setting} names {named}, and other users of this computer can change the file {path}. Remove their write access with {command} in a terminal, or remove {named} from {setting}, then try again.",
        settingUnknown:
            "Kavrelon Desktop stopped before running a program: {setting} names {named}, and which program or file that is cannot be told (it would be looked for from the folder of the moment). Name it by its full path, or remove it from {setting}, then try again.",
        // Installing and updating a tool: its progress, why it failed
        installProgress: "Installing {name}… {elapsed}",
        updateProgress: "Updating {name}… {elapsed}",
        elapsedSeconds: "{n} s",
        elapsedMinutes: "{m} min {s} s",
        toolInstallFailed: "{name} could not be installed.",
        toolUpdateFailed: "{name} could not be updated.",
        toolInstallFailedBecause: "{name} could not be installed: {reason}.",
        toolUpdateFailedBecause: "{name} could not be updated: {reason}.",
        toolInstalled: "{name} has been installed. Restart it after configuration.",
        toolUpdated: "{name} has been updated.",
        toolInstalledOrUpdated: "{name} has been installed or updated.",
        claudeDesktopDownloadOpened:
            "Opened the Claude Desktop download page. Install it, then reopen Kavrel Desktop.",
        installReasonRegistry: "the npm package registry could not be reached",
        installReasonNetwork: "the download server could not be reached",
        installReasonDiskFull: "the disk is full",
        installReasonPermission: "permission was denied",
        installReasonTimeout: "the installer took too long and was stopped",
        failureDetails: "Details",
        // The items of a long list beyond the first few, folded under this line
        moreItems: "{n} more",
        // The graph's screen-reader texts, the update's own failures, files that cannot be saved
        updateDigestMismatch:
            "The downloaded installer did not match its published checksum and was deleted. Try again.",
        updateTooLarge: "The installer is larger than the 250 MB limit, so it was not kept.",
        updateInstallerBusy:
            "Another copy of Kavrelon Desktop is opening an installer. Try again when it is done.",
        updateCutOff: "The download was cut off before the whole installer arrived. Try again.",
        updateDiskFull:
            "The disk is full, so the installer could not be saved. Free some space, then try again.",
        updateFolderBlocked:
            "A file stands where the update folder, or a folder above it, belongs, so the installer could not be saved. Move that file, then try again.",
        saveFilesFailed: "Kavrelon Desktop could not save its files: {reason}.",
        saveReasonReadOnly: "the disk or folder is read-only",
        userAndUid: "{name}, uid {uid}",
        flowNodeRole: "node",
        flowEdgeRole: "connection",
        flowEdgeLabel: "Connection from {source} to {target}",
        flowNodeHint:
            "Press Enter or Space to select a node. Press Backspace to remove it and Escape to cancel.",
        flowNodeHintKeys:
            "Press Enter or Space to select a node. You can then move it with the arrow keys. Press Backspace to remove it and Escape to cancel.",
        flowNodeMoved: "Moved the selected node. New position: x {x}, y {y}.",
        flowEdgeHint:
            "Press Enter or Space to select a connection. You can then press Backspace to remove it or Escape to cancel.",
        // Kept in every table, shown by no screen
        chooseModel: "Model for this tool",
        configureSelectedModel: "Selected",
        codexDesktopUnavailable: "Codex desktop app not detected",
        noCompatibleModels:
            "No compatible models are available for this tool. Retry or contact support.",
        configureThis: "Configure this tool",
        canvasSubtitle:
            "Connect image nodes to video nodes and generate with your Kavrelon balance.",
        cost: "Estimated cost",
        allFailed: "Failed: {names}.",
        // What the native side could not do, said as a sentence of its own; why, when the system said it, as another; the native text under both
        stepHomeUnknown:
            "Kavrelon Desktop could not find your home folder, or the folder where the tool keeps its settings.",
        stepAgentDirSetting:
            "PI_CODING_AGENT_DIR must name a folder by its full path, starting with /.",
        stepConfigUnexpected:
            "A configuration file of the tool is not written the way the tool writes it, so Kavrelon Desktop left it as it was.",
        stepConfigReadOnly:
            "A configuration file of the tool is read-only, so Kavrelon Desktop left it as it was.",
        stepConfigRead: "A configuration file of the tool could not be read.",
        stepConfigWrite: "The tool's configuration could not be written.",
        stepConfigPutBack:
            "A configuration file could not be put back as it was; what it held is kept beside it (see below).",
        stepConfigRace:
            "Another program changed a configuration file at the same time; both versions are kept (see below).",
        stepBackup: "The tool's configuration could not be backed up, so it was left as it was.",
        stepMinimaxLock:
            "Another program holds the lock on MiniMax Code's configuration. Close MiniMax Code, then try again.",
        stepConfigBusy:
            "Another program changed a configuration file of the tool while Kavrelon Desktop was writing it, so nothing was changed. Close that program, then try again.",
        stepConfigOverwritten:
            "Another program wrote over a configuration file of the tool just after Kavrelon Desktop had configured it; the file now holds what that program wrote. Close that program, then try again.",
        stepConfigSaveLost:
            "Another program saved a configuration file of the tool just as Kavrelon Desktop replaced it, and the version that program saved is lost. Close that program, then try again.",
        stepConfigSaveMaybeLost:
            "Another program was changing a configuration file of the tool just as Kavrelon Desktop replaced it; too much changed in its folder at once to tell whether a version that program saved is lost. Close that program, then try again.",
        stepConfigSavesLost:
            "Another program saved a configuration file of the tool more than once just as Kavrelon Desktop replaced it and put it back, and the versions that program saved are lost. Close that program, then try again.",
        stepConfigSavesMaybeLost:
            "Another program was changing a configuration file of the tool just as Kavrelon Desktop replaced it and put it back; versions that program saved are lost, or may be: too much changed in its folder at once to tell. Close that program, then try again.",
        stepWatchFolder:
            "Kavrelon Desktop did not replace the file in the folder {path}: it could not watch the folder, so a save another program made there at the same moment could have been replaced unseen.",
        watchLimitReached:
            "Kavrelon Desktop did not replace the file in the folder {path}: your user has reached the system's limit on watched folders, so it could not watch the folder for saves of other programs. Raise the limit by running {command} as root in a terminal, then try again.",
        stepNpmSettings:
            "Kavrelon Desktop could not ask npm which settings files it reads, so it did not run npm.",
        stepModels: "Choose between 1 and 24 models from the list.",
        stepUnsupported: "Kavrelon Desktop cannot do this for this tool here.",
        stepInternal:
            "Something went wrong inside Kavrelon Desktop. Try again, and restart it if it happens again.",
        stepKeyNotStored: "No API key is stored on this computer. Sign out, then sign in again.",
        stepKeyRefused: "The Kavrelon service did not give this computer an API key.",
        stepInvalidAnswer:
            "The server sent an answer Kavrelon Desktop could not read. Try again later.",
        stepRequest: "The request to the server failed.",
        stepClient: "Kavrelon Desktop could not set up a connection to the server.",
        stepPasswordSignOut:
            "The password was changed, but this computer could not forget the old sign-in. Sign out, then sign in again.",
        stepCredentialRemove: "The stored sign-in could not be removed from this computer.",
        stepNotSignedIn: "You are not signed in. Please sign in again.",
        stepSignIn: "Signing in through the browser did not complete. Try again.",
        stepSignInTimeout: "Signing in took too long. Try again.",
        stepBrowser: "Kavrelon Desktop could not open your web browser.",
        stepSaveFiles: "Kavrelon Desktop could not save its files.",
        stepRefusedUnchecked:
            "Kavrelon Desktop stopped before writing or running anything: it could not check who can change a folder on the way.",
        stepPathUnchecked:
            "{entry} was left off its PATH: Kavrelon Desktop could not check who can change it.",
        stepDesktopNotInstalled: "The desktop app is not installed. Install it first.",
        stepDesktopOpen: "The desktop app could not be opened.",
        stepFolderGone: "The project folder you chose no longer exists. Choose another one.",
        stepFolderUnreadable: "The project folder you chose could not be read.",
        stepToolNotInstalled: "{name} is not installed.",
        stepTerminal: "Kavrelon Desktop could not open a terminal window for the tool.",
        stepDownloadFolder: "The download folder could not be created.",
        stepDownload: "A download the install needs failed.",
        stepDownloadPage: "The Claude Desktop download page could not be opened in your browser.",
        stepInstall: "The tool could not be installed.",
        stepNodeSetup: "Node.js could not be set up for the tool.",
        stepNodeVersion:
            "The tool needs a version of Node.js other than the one Kavrelon Desktop can set up here.",
        stepUpdateAddress:
            "The update's download address is not one Kavrelon Desktop trusts, so nothing was downloaded.",
        stepUpdateCheckFirst: "Check for updates first, then install.",
        stepUpdateIncomplete: "The update's description is incomplete, so nothing was downloaded.",
        stepUpdateNotDeb: "The update offered is not a Debian package, so it was not downloaded.",
        stepUpdateSave: "The installer could not be saved.",
        stepUpdateOpen: "No installer on this computer could open the downloaded package.",
        stepGatewayStart: "The local gateway could not start on port {port}.",
        // Why, as the system said it
        causePermission: "Permission was denied.",
        causeReadOnly: "The disk or folder is read-only.",
        causeDiskFull: "The disk is full.",
        causeNameTooLong: "A name on the way is too long.",
        causeLinkLoop: "A link on the way leads round in a circle.",
        causeMissing: "A file or folder on the way does not exist.",
        causeFileInWay: "A file stands where a folder belongs.",
        causeFolderInWay: "A folder stands where a file belongs.",
        causeDiskError: "The disk reported an error.",
        causeBusy: "Another program is using the file.",
        causeTooManyFiles: "Too many files are open.",
        causeNoMemory: "The computer is out of memory.",
        causeOtherDisk: "The file and the place it was to go are on different disks.",
        causeFolderNotEmpty: "A folder that had to be empty still holds something.",
        causeInvalid:
            "The system would not take the request: the disk may not support it, or a name may hold characters the disk cannot store.",
        causeUnsupported: "The disk or the system does not support this.",
        causeTryAgain: "The system reached one of its limits for the moment. Try again shortly.",
        causeInterrupted: "The system interrupted it. Try again.",
        causeStale: "A network drive lost track of a file or folder on the way.",
        causeConnectionLost:
            "The other end of a connection (a network drive, a program or a server) went away.",
        causeConnectionRefused: "Nothing at the other end accepted the connection.",
        causeTimedOut: "The other end did not answer in time.",
        causeNetworkUnavailable: "The network, or an address it needs, is not available.",
        causeAddressInUse: "Another program is already using that network address.",
        causeDamaged: "The disk's file system is damaged and needs checking.",
        causeNoDevice: "The disk or device it is on is not there.",
        causeTooLarge: "It is larger than the disk or the system allows.",
        causeTooManyLinks: "A folder or file has as many links or entries as the disk allows.",
        causeLockFailed: "The system could not lock the file.",
        causeArgumentsTooLong:
            "The program's command line and environment are longer than the system allows.",
        causeNotRunnable: "The program, or a library it needs, cannot run on this computer.",
        causeProcessGone: "The program had already ended.",
        causeKeyUnavailable:
            "The key that unlocks an encrypted folder on the way is not available.",
        causeSystemFault: "The system reported an unexpected fault.",
    },
    ja: {
        // Language choice
        chooseLanguageTitle: "表示言語を選択",
        chooseLanguageBody: "システム言語を初期選択しています。右上からいつでも変更できます。",
        detectedLanguage: "システム言語",
        languageChangeLater: "あとから変更できます",
        language: "言語",
        // Punctuation: a label and its value, two sentences in a row
        labelValue: "{label}：{value}",
        sentencePair: "{first}{next}",
        // Update screens and banner
        updateChecking: "アップデートを確認しています…",
        forceUpdateTitle: "アップデートが必要です",
        forceUpdateBody:
            "このバージョンはサポートが終了しました。続けるにはアップデートしてください。",
        currentVersion: "現在のバージョン",
        latestVersion: "最新バージョン",
        forceUpdateRequired: "サポートされる最低バージョン：{version}",
        updateCheckFailed: "アップデートを確認できませんでした",
        updateNow: "今すぐアップデート",
        updateDownloading: "インストーラーをダウンロードしています…",
        updateUnavailable:
            "アップデートの URL を利用できません。インストーラーについてはサポートにお問い合わせください。",
        retry: "再試行",
        quitApp: "終了",
        updateAvailable: "バージョン {version} が利用可能です",
        updateLater: "あとで",
        updateOpened:
            "インストーラーを開きました。インストールを完了してから Kavrel Desktop を再起動してください。",
        updateFailed: "アップデートに失敗しました",
        updateCommandHint:
            "ターミナルで次のコマンドを実行してインストールし、Kavrel Desktop を再起動してください：",
        copyCommand: "コピー",
        commandCopied: "コピーしました",
        // Top bar, sign-in screen, navigation and shell notices
        appSubtitle: "ワンクリック設定",
        balanceLabel: "残高",
        logout: "サインアウト",
        loadingSession: "サインイン状態を確認しています…",
        heroEyebrow: "KAVRELON",
        heroTitle: "AI ツールをワンクリックで設定",
        heroLead:
            "サインインすると、Claude Code や Codex などを検出し、API キーを再利用または作成して、Base URL とモデルを書き込みます。設定ファイルを手で編集する必要はもうありません。",
        step1: "Kavrelon アカウントでサインイン",
        step2: "このコンピューターにインストールされたツールとモデルを選択",
        step3: "設定をクリックし、ツールを再起動すればすぐに使えます",
        loginButton: "ブラウザーでサインイン",
        waitingBrowser: "ブラウザーでの承認を待っています…",
        loginFine:
            "サインインはシステムのブラウザーで行われます。デスクトップアプリがパスワードを目にすることはありません。",
        loginSuccess: "サインインしました。インストール済みの AI ツールを検出しました。",
        passwordChanged: "パスワードを変更しました。もう一度サインインしてください。",
        signOutIncomplete:
            "サインアウトを完了できませんでした。このコンピューターはサインインしたままです。",
        leaveFailedTitle: "最新の変更を保存できませんでした",
        leaveFailedHint:
            "ウィンドウは開いたままです。作業を続けると、次に閉じるときにもう一度保存を試みます。これらの変更を破棄して終了することもできます。",
        keepWorking: "作業を続ける",
        quitWithoutSaving: "保存せずに終了",
        navConnect: "接続",
        navCanvas: "キャンバス",
        navSettings: "設定",
        navMe: "アカウント",
        // Connect view
        loggedIn: "サインイン済み",
        chooseTools: "接続するツールを選択",
        apiKey: "API キー",
        reading: "読み込み中…",
        keyAutoCreate: "API キーはまだありません。ツールを設定するときに作成されます",
        keyCreated: "（この設定用に作成）",
        keyReused: "（既存のキーを再利用）",
        spendWarning:
            "このキーは利用上限に達しています。設定後の呼び出しが拒否される可能性があります。",
        runtimeLabel: "実行環境",
        nodeMissing: "Node.js が見つかりません。npm ベースのツールは自動でインストールを試みます",
        nodeRefused: "Node.js を実行しませんでした",
        configureAll: "すべてワンクリック設定（{n}）",
        configuringAll: "設定中…",
        proxyError: "ローカルプロキシを起動できませんでした",
        proxyPortOtherUser:
            "ポート {port} は、このコンピューターの別のユーザーのプログラムが使用しています（{who}）。Claude Desktop と Gemini CLI はそのプログラムにリクエストを送ってしまうため、停止するまで使わないでください。ローカルプロキシのアクセストークンは差し替えました。新しいトークンはプロキシの起動時に 2 つのツールへ書き込まれます。",
        proxyPortOtherCopy:
            "別の Kavrelon Desktop が実行中で、ポート {port} を使用しています。それが開いている間、Claude Desktop と Gemini CLI はそちらのローカルプロキシを使います。",
        proxyPortClosing:
            "ポート {port} では、以前使っていたプログラムの接続がまだ閉じている途中です。1 分ほどで空きます。しばらくしてから「設定」を開き直すか、Kavrelon Desktop を再起動して、もう一度お試しください。",
        allTitle: "対応しているすべてのツール",
        installedTitle: "インストール済みのツール",
        showInstalled: "インストール済みのみ表示",
        showAll: "対応しているすべてのツールを表示",
        installHint:
            "インストール時はまず実行環境を確認し、Homebrew または winget で Node.js を用意できます",
        installHintLinux:
            "インストール時はまず実行環境を確認し、Node.js がなければ自動で用意します",
        notDetected: "インストールが検出されません",
        badgeConfigured: "Kavrel 設定済み",
        badgeNotConfigured: "未設定",
        badgeNotInstalled: "未インストール",
        modelLabel: "モデル",
        modelNotChosen: "「設定」をクリックしてモデルを選択",
        launchUnavailable:
            "起動コマンドが見つかりません。このツールを再インストールまたはアップデートしてください。",
        configureShort: "設定",
        launchDesktopTitle: "Codex デスクトップアプリを開く",
        launchDesktop: "デスクトップ",
        launchCliTitle: "ターミナルで Codex CLI を起動",
        launchCli: "CLI を起動",
        launchTool: "起動",
        launching: "起動中…",
        openDownload: "ダウンロードページを開く",
        openDownloadShort: "ダウンロード",
        installing: "インストール／アップデート中…",
        updateThis: "アップデート",
        installThis: "このツールをインストール",
        empty: "インストール済みのツールが検出されませんでした。Claude Code、Codex などの対応ツールをインストールするか、「対応しているすべてのツールを表示」をクリックしてください。",
        safetyFine:
            "変更するのは接続項目（Base URL／API キー／モデル）だけです。既存のプロバイダー、MCP サーバー、hooks はそのまま残り、すべてのファイルは先にバックアップされます。Codex などのツールは再起動が必要です。",
        chooseProjectFolder: "プロジェクトフォルダーを選択",
        launched: "{name} を起動しました。",
        launchedIn: "{name} を {path} で起動しました。",
        // Configure dialog and configuring
        configureTitle: "モデルを選択",
        closeDialog: "閉じる",
        configureBody:
            "モデルは Kavrelon からリアルタイムで取得されます。確定すると Base URL、API キー、モデルが書き込まれます。",
        noModelsAvailable: "現在利用できるモデルがありません。再試行してください。",
        chooseModels: "モデルを選択（複数可）",
        defaultModel: "デフォルトモデル",
        modelPickerHint:
            "このツールが実際に呼び出せるモデルだけを表示しています。最初に選んだモデルがデフォルトになり、追加のモデルは同じプロトコルである必要があります。",
        singleModelToolHint:
            "このツールはデフォルトモデルを 1 つしか扱えないため、ここでは 1 つだけ選択できます。",
        selectedModelsCount: "{n} 個のモデルを選択中",
        claudeCodeModelLimit: "Claude Code に設定できるモデルは最大 6 個です。",
        codexProfileHint:
            "Codex には複数のプロファイルが作成されます。最初のものがデフォルトで、ほかは codex --profile kavrelon-2（以下同様）で起動します。",
        cancel: "キャンセル",
        configuring: "設定中…",
        confirmConfigure: "設定",
        priceSuffix: "100 万トークンあたり",
        selectModel: "先にモデルを選択してください。",
        configured: "{name} を設定しました。",
        backupAt: "以前の設定は {path} にバックアップしました。",
        restart: "{name} を再起動すると使えます。",
        keepRunning: "使用中は Kavrel Desktop を起動したままにしてください。",
        allDone: "設定済み：{names}。",
        allFailedBelow: "次のツールを設定できませんでした：",
        allDoneAll: "設定済み：{names}。ツールを再起動すると使えます。",
        allWarningsBelow: "設定しましたが、次の処理は完了していません：",
        onboardingNotUpdated: "{name} の初回セットアップ画面が表示される場合があります",
        saveLost: "別のプログラムが同時に保存した {path} の版は失われました。",
        saveMaybeLost:
            "別のプログラムが同時に {path} を保存したかを確認できませんでした。保存していた場合、その版は失われた可能性があります。",
        savesLost:
            "アプリが {path} を書き込んでいる間に別のプログラムが保存した {n} つの版は失われました。",
        savesMaybeLost:
            "アプリが {path} を書き込んでいる間の {n} つの時点で、別のプログラムがそれを保存したかを確認できませんでした。保存していた場合、それらの版は失われた可能性があります。",
        keptAsRead: "アプリが読み込んだ時点のファイルは {path} に保存されています。",
        // Account view
        meTitle: "アカウント",
        meEmail: "メールアドレス",
        meBalance: "アカウント残高",
        meApiKey: "API キー",
        meChangePassword: "パスワードを変更",
        oldPassword: "現在のパスワード",
        newPassword: "新しいパスワード",
        confirmPassword: "新しいパスワード（確認）",
        changePassword: "パスワードを変更",
        changingPassword: "パスワードを変更中…",
        passwordMismatch: "新しいパスワードが一致しません。",
        passwordMin: "新しいパスワードは 6 文字以上にしてください。",
        // Settings view
        settingsTitle: "設定",
        settingsProxy: "ローカルプロキシ",
        settingsProxyRunning: "実行中",
        settingsProxyStopped: "停止中",
        settingsProxyRunningHint:
            "アプリを開いている間、Claude Desktop と Gemini CLI はこのローカルポートを使います。",
        settingsProxyStoppedHint:
            "実行されていません。アプリを再起動するか、Claude Desktop／Gemini CLI をもう一度設定してください。",
        settingsStorage: "認証情報ファイル",
        settingsCredentials: "認証情報の保存先",
        settingsVersion: "バージョン",
        settingsUpdateAvailable: "アップデートがあります",
        settingsNoUpdate: "最新の状態です",
        settingsCheckUpdates: "アップデートを確認",
        settingsChecking: "確認中…",
        // Canvas list, editor and generation
        canvasTitle: "無限キャンバス",
        canvasHomeHint: "新しいキャンバスはそれぞれ名前を持つ独立したタスクです。",
        canvasHint:
            "キャンバスをダブルクリックまたは右クリックするとノードを追加できます。参照ノードに画像をアップロードし、右側のハンドルを画像ノードまたは動画ノードへドラッグしてください。",
        canvasCount: "{n} / 50 件保存済み",
        canvasLimit: "保存できるキャンバスは最大 50 件です。先に不要なものを削除してください。",
        canvasLimitHint: "保存できるのは最大 50 件です。新しく作るには 1 件削除してください。",
        canvasEmpty: "キャンバスはまだありません。最初のキャンバスを作成しましょう。",
        canvasHistory: "キャンバス履歴",
        newCanvas: "新しいキャンバス",
        openCanvas: "開く",
        deleteCanvas: "削除",
        deleteCanvasConfirm: "「{name}」を削除しますか？この操作は元に戻せません。",
        canvasName: "キャンバス名",
        canvasNodeCount: "{n} 個のノード",
        backToCanvases: "キャンバス一覧に戻る",
        untitledCanvas: "無題のキャンバス",
        legacyCanvas: "以前のキャンバス",
        addImage: "画像ノードを追加",
        addVideo: "動画ノードを追加",
        addReference: "参照画像を追加",
        clearCanvas: "キャンバスをクリア",
        canvasControls: "キャンバスの操作",
        zoomIn: "拡大",
        zoomOut: "縮小",
        fitView: "全体を表示",
        toggleInteractivity: "キャンバスをロック／ロック解除",
        clearCanvasConfirm:
            "このキャンバスのノードと接続をすべて消去しますか？この操作は元に戻せません。",
        canvasLoadFailed:
            "このキャンバスを読み込めませんでした。削除されたか、ローカルデータが破損している可能性があります。",
        canvasCatalogError:
            "モデルカタログを読み込めませんでした。ネットワークまたはサービスの状態を確認して、再試行してください。",
        canvasSaveFailed:
            "キャンバスを保存できませんでした。ローカルストレージの空き容量を確認して、再試行してください。",
        canvasRecovered:
            "このアプリのデータベースに保存されたキャンバスから、キャンバスの一覧を作り直しました。",
        canvasRecoveredLegacy:
            "以前のバージョンがローカルストレージに保存していたキャンバスの記録を復元しました。",
        canvasMigrationFailed:
            "以前のキャンバスを移行できませんでした。データはこのコンピューターに残っています。空き容量を増やしてから「以前のキャンバスを復元」を押してください。",
        retryLegacyMigration: "以前のキャンバスを復元",
        canvasLegacyUnreadable:
            "以前のキャンバスのデータが破損しているため読み込めず、復元できません。データはこのコンピューターにそのまま残っています。",
        generationInterrupted:
            "前回の生成は、タスク ID を保存する前に中断されました。もう一度お試しください。料金が発生した場合は、Web サイトでタスク履歴を確認してください。",
        generationTimeout: "生成に時間がかかりすぎました。しばらくしてからもう一度お試しください。",
        generationFailed: "生成に失敗しました。",
        // Canvas nodes
        imageNode: "画像",
        videoNode: "動画",
        referenceNode: "参照画像",
        deleteNode: "ノードを削除",
        minimaxH3Hint:
            "MiniMax H3 の最初／最後のフレームモードには両方のフレームが必要で、1 枚の画像では冒頭のフレームを固定できません。画像を接続すると参照画像として使われます。冒頭のフレームを制御するには Agnes または Wan に切り替えてください。",
        prompt: "プロンプト",
        promptPlaceholder: "生成したい内容を説明してください…",
        ratio: "アスペクト比",
        size: "サイズ",
        resolution: "解像度",
        aspect: "画面の向き",
        aspectLandscape: "横向き",
        aspectPortrait: "縦向き",
        seconds: "秒数",
        referenceImages: "参照",
        firstFrame: "最初のフレーム",
        promptSkill: "プロンプト強化を有効にする",
        referenceExpired:
            "この参照画像は 2 時間以上前のものなので使用されません。画像をもう一度生成してください。",
        referenceUnsupported: "このモデルは参照画像に対応していないため、この接続は無視されます。",
        connectedReference: "参照画像が接続されています",
        useConnectedImage: "接続した画像を使う",
        generate: "生成",
        generating: "生成中…",
        outputEmpty: "ここに結果が表示されます",
        previousResult: "前回の結果",
        referenceHint:
            "ローカルの画像をアップロードし、右側のハンドルを画像ノードまたは動画ノードへドラッグしてください。",
        chooseImage: "画像を選択",
        replaceImage: "画像を置き換え",
        removeImage: "削除",
        referenceTooLarge: "圧縮後も画像が 1 MB を超えています。別の画像を使ってください。",
        referenceUnreadable: "この画像を読み込めませんでした。JPEG、PNG、WebP を使ってください。",
        // Common failures, recognised from the native error texts
        failureUnreachable:
            "サーバーに接続できませんでした。ネットワーク接続を確認して、もう一度お試しください。",
        failureTimeout:
            "サーバーの応答がタイムアウトしました。しばらくしてからもう一度お試しください。",
        failureHttp: "サーバーがエラーを返しました（HTTP {status}）。",
        failurePortTaken:
            "ポート {port} は別のプログラムが使用中です。そのプログラムを終了してから Kavrel Desktop を再起動してください。",
        // A folder or link another account could change: nothing was written
        folderOthersCanWrite:
            "Kavrelon Desktop は何も書き込まずに中止しました：このコンピューターの他のユーザーがフォルダー {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外してから、もう一度お試しください。",
        folderOtherOwner:
            "Kavrelon Desktop は何も書き込まずに中止しました：フォルダー {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。",
        linkOtherOwner:
            "Kavrelon Desktop は何も書き込まずに中止しました：リンク {path} はこのコンピューターの別のユーザーのもので、どこを指していてもおかしくありません。リンクを削除してから、もう一度お試しください。",
        runFolderOthersCanWrite:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：このコンピューターの他のユーザーがフォルダー {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外してから、もう一度お試しください。",
        runFolderOtherOwner:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：フォルダー {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。",
        runLinkOtherOwner:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：リンク {path} はこのコンピューターの別のユーザーのもので、どこを指していてもおかしくありません。リンクを削除してから、もう一度お試しください。",
        runFileOthersCanWrite:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：このコンピューターの他のユーザーがファイル {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外してから、もう一度お試しください。",
        runFileOtherOwner:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：ファイル {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。",
        // A folder left off a launched tool's PATH: another account could have put programs there
        pathFolderOthersCanWrite:
            "{entry} は PATH から外しました：このコンピューターの他のユーザーがフォルダー {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外してください。",
        pathFolderOtherOwner:
            "{entry} は PATH から外しました：フォルダー {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってください。",
        pathLinkOtherOwner:
            "{entry} は PATH から外しました：リンク {path} はこのコンピューターの別のユーザーのもので、どこを指していてもおかしくありません。リンクを削除してください。",
        pathFileOtherOwner:
            "{entry} は PATH から外しました：ファイル {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってください。",
        pathFileOthersCanWrite:
            "{entry} は PATH から外しました：このコンピューターの他のユーザーがファイル {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外してください。",
        // What npm reads and where it installs, another account could change: npm did not run
        npmSettingsFolderOthersCanWrite:
            "Kavrelon Desktop は npm を実行せずに中止しました：npm は {file} から設定を読み込みますが、このコンピューターの他のユーザーがフォルダー {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外すか、このファイルを指定している npm の設定または NPM_CONFIG_ 環境変数を削除してから、もう一度お試しください。",
        npmSettingsFolderOtherOwner:
            "Kavrelon Desktop は npm を実行せずに中止しました：npm は {file} から設定を読み込みますが、フォルダー {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらうか、このファイルを指定している npm の設定または NPM_CONFIG_ 環境変数を削除してから、もう一度お試しください。",
        npmSettingsLinkOtherOwner:
            "Kavrelon Desktop は npm を実行せずに中止しました：npm は {file} から設定を読み込みますが、リンク {path} はこのコンピューターの別のユーザーのもので、どこを指していてもおかしくありません。リンクを削除するか、このファイルを指定している npm の設定または NPM_CONFIG_ 環境変数を削除してから、もう一度お試しください。",
        npmSettingsFileOtherOwner:
            "Kavrelon Desktop は npm を実行せずに中止しました：npm は {file} から設定を読み込みますが、ファイル {path} はこのコンピューターの別のユーザーのものです。{file} を削除するか、これを指定している npm の設定または NPM_CONFIG_ 環境変数を削除してから、もう一度お試しください。",
        npmSettingsFileOthersCanWrite:
            "Kavrelon Desktop は npm を実行せずに中止しました：npm は {file} から設定を読み込みますが、このコンピューターの他のユーザーがファイル {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外してから、もう一度お試しください。",
        npmPrefixFolderOthersCanWrite:
            "Kavrelon Desktop はインストールせずに中止しました：npm は {prefix} にインストールしますが、このコンピューターの他のユーザーがフォルダー {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外すか、npm の prefix を自分のフォルダーに設定してから、もう一度お試しください。",
        npmPrefixFolderOtherOwner:
            "Kavrelon Desktop はインストールせずに中止しました：npm は {prefix} にインストールしますが、フォルダー {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらうか、npm の prefix を自分のフォルダーに設定してから、もう一度お試しください。",
        npmPrefixLinkOtherOwner:
            "Kavrelon Desktop はインストールせずに中止しました：npm は {prefix} にインストールしますが、リンク {path} はこのコンピューターの別のユーザーのもので、どこを指していてもおかしくありません。リンクを削除するか、npm の prefix を自分のフォルダーに設定してから、もう一度お試しください。",
        // A program behind more interpreters than the system runs one inside another
        runTooManyInterpreters:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：このプログラムは {depth} 段を超えるインタープリター（#! 行）を経て {path} まで続き、Kavrelon Desktop が確認できる範囲を超えています。この連鎖を短くしてから、もう一度お試しください。",
        pathTooManyInterpreters:
            "{entry} は PATH から外しました：そこにあるプログラムが {depth} 段を超えるインタープリター（#! 行）を経て {path} まで続きます。",
        // A setting that names a program to run or a file to load another account could change
        settingFolderOthersCanWrite:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：{setting} は {named} を指定していますが、このコンピューターの他のユーザーがフォルダー {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外すか、{setting} から {named} を削除してから、もう一度お試しください。",
        settingFolderOtherOwner:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：{setting} は {named} を指定していますが、フォルダー {path} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらうか、{setting} から {named} を削除してから、もう一度お試しください。",
        settingLinkOtherOwner:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：{setting} は {named} を指定していますが、リンク {path} はこのコンピューターの別のユーザーのもので、どこを指していてもおかしくありません。リンクを削除するか、{setting} から {named} を削除してから、もう一度お試しください。",
        settingFileOtherOwner:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：{setting} は {named} を指定していますが、ファイル {path} はこのコンピューターの別のユーザーのものです。{setting} から {named} を削除してから、もう一度お試しください。",
        settingFileOthersCanWrite:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：{setting} は {named} を指定していますが、このコンピューターの他のユーザーがファイル {path} を変更できます。ターミナルで {command} を実行して書き込み権限を外すか、{setting} から {named} を削除してから、もう一度お試しください。",
        settingUnknown:
            "Kavrelon Desktop はプログラムを実行せずに中止しました：{setting} は {named} を指定していますが、それがどのプログラムまたはファイルか判断できません（その時点のフォルダーから探されます）。フルパスで指定するか、{setting} から削除してから、もう一度お試しください。",
        // Installing and updating a tool: its progress, why it failed
        installProgress: "{name} をインストールしています…（{elapsed}経過）",
        updateProgress: "{name} をアップデートしています…（{elapsed}経過）",
        elapsedSeconds: "{n} 秒",
        elapsedMinutes: "{m} 分 {s} 秒",
        toolInstallFailed: "{name} をインストールできませんでした。",
        toolUpdateFailed: "{name} をアップデートできませんでした。",
        toolInstallFailedBecause: "{name} をインストールできませんでした：{reason}。",
        toolUpdateFailedBecause: "{name} をアップデートできませんでした：{reason}。",
        toolInstalled: "{name} をインストールしました。設定後に再起動してください。",
        toolUpdated: "{name} をアップデートしました。",
        toolInstalledOrUpdated: "{name} をインストールまたはアップデートしました。",
        claudeDesktopDownloadOpened:
            "Claude Desktop のダウンロードページを開きました。インストールしてから Kavrel Desktop を開き直してください。",
        installReasonRegistry: "npm のパッケージレジストリに接続できません",
        installReasonNetwork: "ダウンロードサーバーに接続できません",
        installReasonDiskFull: "ディスクの空き容量がありません",
        installReasonPermission: "書き込む権限がありません",
        installReasonTimeout: "インストーラーが時間内に終わらず、停止されました",
        failureDetails: "詳細",
        // The items of a long list beyond the first few, folded under this line
        moreItems: "ほか {n} 件",
        // The graph's screen-reader texts, the update's own failures, files that cannot be saved
        updateDigestMismatch:
            "ダウンロードしたインストーラーが公開されているチェックサムと一致しなかったため、削除しました。もう一度お試しください。",
        updateTooLarge: "インストーラーが上限の 250 MB を超えているため、保存しませんでした。",
        updateInstallerBusy:
            "別の Kavrelon Desktop がインストーラーを開いています。終わってからもう一度お試しください。",
        updateCutOff:
            "ダウンロードが途中で切れ、インストーラーを最後まで受け取れませんでした。もう一度お試しください。",
        updateDiskFull:
            "ディスクの空き容量がないため、インストーラーを保存できませんでした。空き容量を増やしてから、もう一度お試しください。",
        updateFolderBlocked:
            "アップデート用フォルダー（またはその上のフォルダー）の場所にファイルがあるため、インストーラーを保存できませんでした。そのファイルを移動してから、もう一度お試しください。",
        saveFilesFailed: "Kavrelon Desktop のファイルを保存できませんでした：{reason}。",
        saveReasonReadOnly: "ディスクまたはフォルダーが読み取り専用です",
        userAndUid: "{name}、uid {uid}",
        flowNodeRole: "ノード",
        flowEdgeRole: "接続",
        flowEdgeLabel: "接続：{source} → {target}",
        flowNodeHint:
            "Enter キーまたは Space キーでノードを選択します。Backspace キーで削除、Esc キーで取り消します。",
        flowNodeHintKeys:
            "Enter キーまたは Space キーでノードを選択し、矢印キーで移動できます。Backspace キーで削除、Esc キーで取り消します。",
        flowNodeMoved: "選択したノードを移動しました。新しい位置：x {x}、y {y}。",
        flowEdgeHint:
            "Enter キーまたは Space キーで接続を選択し、Backspace キーで削除、Esc キーで取り消します。",
        // Kept in every table, shown by no screen
        chooseModel: "このツールのモデル",
        configureSelectedModel: "選択済み",
        codexDesktopUnavailable: "Codex デスクトップアプリが検出されません",
        noCompatibleModels:
            "このツールで使えるモデルがありません。再試行するか、サポートにお問い合わせください。",
        configureThis: "このツールを設定",
        canvasSubtitle: "画像ノードを動画ノードにつなぎ、Kavrelon の残高で生成します。",
        cost: "推定コスト",
        allFailed: "失敗：{names}。",
        // What the native side could not do, said as a sentence of its own; why, when the system said it, as another; the native text under both
        stepHomeUnknown:
            "Kavrelon Desktop はホームフォルダー、またはツールが設定を保存するフォルダーを見つけられませんでした。",
        stepAgentDirSetting:
            "PI_CODING_AGENT_DIR には / で始まるフォルダーの完全なパスを指定してください。",
        stepConfigUnexpected:
            "ツールの設定ファイルがツール自身の書き方になっていないため、Kavrelon Desktop は変更しませんでした。",
        stepConfigReadOnly:
            "ツールの設定ファイルが読み取り専用のため、Kavrelon Desktop は変更しませんでした。",
        stepConfigRead: "ツールの設定ファイルを読み取れませんでした。",
        stepConfigWrite: "ツールの設定を書き込めませんでした。",
        stepConfigPutBack:
            "設定ファイルを元に戻せませんでした。元の内容はそばに保存してあります（下記参照）。",
        stepConfigRace:
            "別のプログラムが同時に設定ファイルを変更しました。両方の版を保存してあります（下記参照）。",
        stepBackup: "ツールの設定をバックアップできなかったため、変更しませんでした。",
        stepMinimaxLock:
            "MiniMax Code の設定は別のプログラムがロックしています。MiniMax Code を閉じてから、もう一度お試しください。",
        stepConfigBusy:
            "Kavrelon Desktop がツールの設定ファイルを書き込んでいる間に別のプログラムがそれを変更したため、何も変更しませんでした。そのプログラムを閉じてから、もう一度お試しください。",
        stepConfigOverwritten:
            "Kavrelon Desktop がツールの設定ファイルを設定した直後に、別のプログラムがそれを上書きしました。ファイルには今そのプログラムが書き込んだ内容が入っています。そのプログラムを閉じてから、もう一度お試しください。",
        stepConfigSaveLost:
            "Kavrelon Desktop がツールの設定ファイルを置き換えたちょうどその時に別のプログラムがそれを保存したため、そのプログラムが保存した版は失われました。そのプログラムを閉じてから、もう一度お試しください。",
        stepConfigSaveMaybeLost:
            "Kavrelon Desktop がツールの設定ファイルを置き換えたちょうどその時に、別のプログラムがそれを変更していました。フォルダー内で一度に多くの変更があったため、そのプログラムが保存した版が失われたかどうか判断できません。そのプログラムを閉じてから、もう一度お試しください。",
        stepConfigSavesLost:
            "Kavrelon Desktop がツールの設定ファイルを置き換えて元に戻すちょうどその時に、別のプログラムがそれを複数回保存したため、そのプログラムが保存した版は失われました。そのプログラムを閉じてから、もう一度お試しください。",
        stepConfigSavesMaybeLost:
            "Kavrelon Desktop がツールの設定ファイルを置き換えて元に戻すちょうどその時に、別のプログラムがそれを変更していました。そのプログラムが保存した複数の版は失われたか、失われた可能性があります（フォルダー内で一度に多くの変更があったため判断できません）。そのプログラムを閉じてから、もう一度お試しください。",
        stepWatchFolder:
            "Kavrelon Desktop はフォルダー {path} のファイルを置き換えませんでした。このフォルダーを監視できないため、別のプログラムが同時にそこへ保存した内容が気付かれないまま置き換えられるおそれがあります。",
        watchLimitReached:
            "Kavrelon Desktop はフォルダー {path} のファイルを置き換えませんでした。このユーザーが監視できるフォルダー数がシステムの上限に達したため、このフォルダーで別のプログラムの保存を監視できません。ターミナルで root として {command} を実行して上限を引き上げてから、もう一度お試しください。",
        stepNpmSettings:
            "Kavrelon Desktop は npm が読む設定ファイルを npm に問い合わせられなかったため、npm を実行しませんでした。",
        stepModels: "一覧から 1〜24 個のモデルを選んでください。",
        stepUnsupported: "Kavrelon Desktop はここではこのツールに対してこの操作を行えません。",
        stepInternal:
            "Kavrelon Desktop の内部で問題が起きました。もう一度お試しください。繰り返し起きる場合は再起動してください。",
        stepKeyNotStored:
            "このコンピューターに API キーが保存されていません。サインアウトしてから、もう一度サインインしてください。",
        stepKeyRefused: "Kavrelon サービスがこのコンピューターに API キーを発行しませんでした。",
        stepInvalidAnswer:
            "サーバーの応答を Kavrelon Desktop が読み取れませんでした。しばらくしてから、もう一度お試しください。",
        stepRequest: "サーバーへの要求に失敗しました。",
        stepClient: "Kavrelon Desktop はサーバーへの接続を準備できませんでした。",
        stepPasswordSignOut:
            "パスワードは変更されましたが、このコンピューターは以前のサインイン情報を消去できませんでした。サインアウトしてから、もう一度サインインしてください。",
        stepCredentialRemove:
            "保存されたサインイン情報をこのコンピューターから削除できませんでした。",
        stepNotSignedIn: "サインインしていません。もう一度サインインしてください。",
        stepSignIn: "ブラウザーでのサインインが完了しませんでした。もう一度お試しください。",
        stepSignInTimeout: "サインインに時間がかかりすぎました。もう一度お試しください。",
        stepBrowser: "Kavrelon Desktop は Web ブラウザーを開けませんでした。",
        stepSaveFiles: "Kavrelon Desktop のファイルを保存できませんでした。",
        stepRefusedUnchecked:
            "Kavrelon Desktop は何も書き込まず、実行もせずに中止しました：パスの途中のフォルダーを誰が変更できるか確認できませんでした。",
        stepPathUnchecked:
            "{entry} は PATH から外しました：Kavrelon Desktop は誰が変更できるか確認できませんでした。",
        stepDesktopNotInstalled:
            "デスクトップアプリがインストールされていません。先にインストールしてください。",
        stepDesktopOpen: "デスクトップアプリを開けませんでした。",
        stepFolderGone:
            "選んだプロジェクトフォルダーはもうありません。別のフォルダーを選んでください。",
        stepFolderUnreadable: "選んだプロジェクトフォルダーを読み取れませんでした。",
        stepToolNotInstalled: "{name} はインストールされていません。",
        stepTerminal: "Kavrelon Desktop はツール用のターミナルウィンドウを開けませんでした。",
        stepDownloadFolder: "ダウンロード用フォルダーを作成できませんでした。",
        stepDownload: "インストールに必要なダウンロードに失敗しました。",
        stepDownloadPage: "Claude Desktop のダウンロードページをブラウザーで開けませんでした。",
        stepInstall: "ツールをインストールできませんでした。",
        stepNodeSetup: "ツール用の Node.js をセットアップできませんでした。",
        stepNodeVersion:
            "ツールが必要とする Node.js のバージョンは、Kavrelon Desktop がここでセットアップできるものと異なります。",
        stepUpdateAddress:
            "アップデートのダウンロード先が Kavrelon Desktop の信頼するものではないため、何もダウンロードしませんでした。",
        stepUpdateCheckFirst: "先にアップデートを確認してから、インストールしてください。",
        stepUpdateIncomplete: "アップデートの情報が不完全なため、何もダウンロードしませんでした。",
        stepUpdateNotDeb:
            "提供されたアップデートは Debian パッケージではないため、ダウンロードしませんでした。",
        stepUpdateSave: "インストーラーを保存できませんでした。",
        stepUpdateOpen:
            "このコンピューターのどのインストーラーもダウンロードしたパッケージを開けませんでした。",
        stepGatewayStart: "ローカルゲートウェイをポート {port} で起動できませんでした。",
        // Why, as the system said it
        causePermission: "アクセス権がありません。",
        causeReadOnly: "ディスクまたはフォルダーが読み取り専用です。",
        causeDiskFull: "ディスクの空き容量がありません。",
        causeNameTooLong: "パスの途中の名前が長すぎます。",
        causeLinkLoop: "パスの途中のリンクが循環しています。",
        causeMissing: "パスの途中のファイルまたはフォルダーがありません。",
        causeFileInWay: "フォルダーがあるべき場所にファイルがあります。",
        causeFolderInWay: "ファイルがあるべき場所にフォルダーがあります。",
        causeDiskError: "ディスクがエラーを報告しました。",
        causeBusy: "ファイルは別のプログラムが使用中です。",
        causeTooManyFiles: "開いているファイルが多すぎます。",
        causeNoMemory: "メモリが不足しています。",
        causeOtherDisk: "ファイルと移動先が別々のディスクにあります。",
        causeFolderNotEmpty: "空であるべきフォルダーにまだ中身があります。",
        causeInvalid:
            "システムがこの要求を受け付けませんでした：ディスクが対応していないか、名前にディスクが保存できない文字が含まれている可能性があります。",
        causeUnsupported: "ディスクまたはシステムがこの操作に対応していません。",
        causeTryAgain:
            "システムが一時的に上限に達しました。しばらくしてからもう一度お試しください。",
        causeInterrupted: "操作がシステムによって中断されました。もう一度お試しください。",
        causeStale: "ネットワークドライブがパスの途中のファイルまたはフォルダーを見失いました。",
        causeConnectionLost:
            "接続の相手側（ネットワークドライブ、プログラム、サーバー）が切断されました。",
        causeConnectionRefused: "接続先で接続を受け付けるものがありませんでした。",
        causeTimedOut: "相手側が時間内に応答しませんでした。",
        causeNetworkUnavailable: "ネットワークまたは必要なアドレスを利用できません。",
        causeAddressInUse: "別のプログラムがそのネットワークアドレスをすでに使用しています。",
        causeDamaged: "ディスクのファイルシステムが破損しています。検査が必要です。",
        causeNoDevice: "対象のディスクまたはデバイスが見つかりません。",
        causeTooLarge: "ディスクまたはシステムが許す大きさを超えています。",
        causeTooManyLinks:
            "フォルダーまたはファイルのリンクや項目の数がディスクの上限に達しています。",
        causeLockFailed: "システムがファイルをロックできませんでした。",
        causeArgumentsTooLong:
            "プログラムのコマンドラインと環境変数がシステムの上限を超えています。",
        causeNotRunnable:
            "プログラムまたは必要なライブラリがこのコンピューターでは実行できません。",
        causeProcessGone: "プログラムはすでに終了していました。",
        causeKeyUnavailable: "パスの途中にある暗号化フォルダーを開く鍵がありません。",
        causeSystemFault: "システムが予期しない障害を報告しました。",
    },
    es: {
        // Language choice
        chooseLanguageTitle: "Elige tu idioma",
        chooseLanguageBody:
            "Hemos preseleccionado el idioma de tu sistema. Puedes cambiarlo en la esquina superior derecha.",
        detectedLanguage: "Idioma del sistema",
        languageChangeLater: "Puedes cambiarlo más tarde",
        language: "Idioma",
        // Punctuation: a label and its value, two sentences in a row
        labelValue: "{label}: {value}",
        sentencePair: "{first} {next}",
        // Update screens and banner
        updateChecking: "Buscando actualizaciones…",
        forceUpdateTitle: "Actualización obligatoria",
        forceUpdateBody: "Esta versión ya no es compatible. Actualiza para continuar.",
        currentVersion: "Versión actual",
        latestVersion: "Última versión",
        forceUpdateRequired: "Versión mínima compatible: {version}",
        updateCheckFailed: "No se pudieron buscar actualizaciones",
        updateNow: "Actualizar ahora",
        updateDownloading: "Descargando el instalador…",
        updateUnavailable:
            "La URL de actualización no está disponible. Contacta con soporte para obtener un instalador.",
        retry: "Reintentar",
        quitApp: "Salir",
        updateAvailable: "La versión {version} está disponible",
        updateLater: "Más tarde",
        updateOpened:
            "El instalador está abierto. Termina la instalación y después reinicia Kavrel Desktop.",
        updateFailed: "La actualización falló",
        updateCommandHint:
            "Instálalo desde una terminal con este comando y después reinicia Kavrel Desktop:",
        copyCommand: "Copiar",
        commandCopied: "Copiado",
        // Top bar, sign-in screen, navigation and shell notices
        appSubtitle: "Configuración en un clic",
        balanceLabel: "Saldo",
        logout: "Cerrar sesión",
        loadingSession: "Comprobando el estado de la sesión…",
        heroEyebrow: "KAVRELON",
        heroTitle: "Configura tus herramientas de IA en un clic",
        heroLead:
            "Inicia sesión y detectaremos Claude Code, Codex y más, reutilizaremos o crearemos tu clave de API y escribiremos la Base URL y el modelo. Se acabó editar archivos de configuración a mano.",
        step1: "Inicia sesión con tu cuenta de Kavrelon",
        step2: "Elige las herramientas instaladas en este equipo y un modelo",
        step3: "Haz clic en configurar, reinicia la herramienta y empieza a usarla",
        loginButton: "Iniciar sesión con el navegador",
        waitingBrowser: "Esperando la aprobación en el navegador…",
        loginFine:
            "El inicio de sesión se hace en el navegador del sistema; la aplicación de escritorio nunca ve tu contraseña.",
        loginSuccess: "Sesión iniciada. Se han detectado las herramientas de IA instaladas.",
        passwordChanged: "Contraseña cambiada. Vuelve a iniciar sesión.",
        signOutIncomplete:
            "No se pudo completar el cierre de sesión: este equipo sigue con la sesión iniciada.",
        leaveFailedTitle: "No se pudieron guardar tus últimos cambios",
        leaveFailedHint:
            "La ventana sigue abierta. Sigue trabajando y se volverá a intentar al cerrarla, o sal sin estos cambios.",
        keepWorking: "Seguir trabajando",
        quitWithoutSaving: "Salir sin guardar",
        navConnect: "Conectar",
        navCanvas: "Lienzo",
        navSettings: "Ajustes",
        navMe: "Cuenta",
        // Connect view
        loggedIn: "Sesión iniciada",
        chooseTools: "Elige las herramientas que quieres conectar",
        apiKey: "Clave de API",
        reading: "Leyendo…",
        keyAutoCreate: "Aún no hay clave de API: se creará una cuando configures una herramienta",
        keyCreated: "(creada para esta configuración)",
        keyReused: "(reutilizando tu clave existente)",
        spendWarning:
            "Esta clave ha alcanzado su límite de gasto; las llamadas pueden rechazarse después de configurarla.",
        runtimeLabel: "Entorno de ejecución",
        nodeMissing:
            "Falta Node.js; las herramientas basadas en npm intentarán instalarlo automáticamente",
        nodeRefused: "Node.js no se ejecutó",
        configureAll: "Configurar todo ({n})",
        configuringAll: "Configurando…",
        proxyError: "No se pudo iniciar el proxy local",
        proxyPortOtherUser:
            "El puerto {port} lo ocupa un programa de otro usuario de este equipo ({who}). Claude Desktop y Gemini CLI le enviarían sus solicitudes: no los uses hasta que ese programa se detenga. El token de acceso del proxy local se ha cambiado; las dos herramientas recibirán el nuevo cuando el proxy se inicie.",
        proxyPortOtherCopy:
            "Otra copia de Kavrelon Desktop está en marcha y ocupa el puerto {port}; mientras siga abierta, Claude Desktop y Gemini CLI usan su proxy local.",
        proxyPortClosing:
            "El puerto {port} todavía está cerrando las conexiones de un programa que lo usó antes; quedará libre en un minuto aproximadamente. Vuelve a intentarlo en breve: abre de nuevo Ajustes o reinicia Kavrelon Desktop.",
        allTitle: "Todas las herramientas compatibles",
        installedTitle: "Herramientas instaladas",
        showInstalled: "Mostrar solo las instaladas",
        showAll: "Mostrar todas las herramientas compatibles",
        installHint:
            "La instalación comprueba primero el entorno de ejecución y puede instalar Node.js con Homebrew o winget",
        installHintLinux:
            "La instalación comprueba primero el entorno de ejecución e instala Node.js por su cuenta si falta",
        notDetected: "No se detectó la instalación",
        badgeConfigured: "Kavrel configurado",
        badgeNotConfigured: "Sin configurar",
        badgeNotInstalled: "No instalado",
        modelLabel: "Modelo",
        modelNotChosen: "Haz clic en Configurar para elegir un modelo",
        launchUnavailable:
            "No se encontró el comando de inicio. Reinstala o actualiza esta herramienta.",
        configureShort: "Configurar",
        launchDesktopTitle: "Abrir la aplicación de escritorio de Codex",
        launchDesktop: "Escritorio",
        launchCliTitle: "Iniciar Codex CLI en una terminal",
        launchCli: "Iniciar CLI",
        launchTool: "Iniciar",
        launching: "Iniciando…",
        openDownload: "Abrir la página de descarga",
        openDownloadShort: "Descargar",
        installing: "Instalando / actualizando…",
        updateThis: "Actualizar",
        installThis: "Instalar esta herramienta",
        empty: "No se detectaron herramientas instaladas. Instala Claude Code, Codex u otra herramienta compatible, o haz clic en “Mostrar todas las herramientas compatibles”.",
        safetyFine:
            "Solo se cambian los campos de conexión (Base URL / clave de API / modelo). Los proveedores, servidores MCP y hooks existentes se conservan, y cada archivo se respalda antes. Codex y herramientas similares necesitan reiniciarse.",
        chooseProjectFolder: "Elegir carpeta del proyecto",
        launched: "{name} se ha iniciado.",
        launchedIn: "{name} se ha iniciado en {path}.",
        // Configure dialog and configuring
        configureTitle: "Elige un modelo",
        closeDialog: "Cerrar",
        configureBody:
            "Los modelos se obtienen en directo de Kavrelon. Al confirmar se escriben la Base URL, la clave de API y el modelo.",
        noModelsAvailable: "No hay modelos disponibles en este momento. Reintenta.",
        chooseModels: "Elige modelos (se permiten varios)",
        defaultModel: "Modelo predeterminado",
        modelPickerHint:
            "Solo se muestran los modelos que esta herramienta puede usar. El primer modelo elegido es el predeterminado; los demás deben compartir su protocolo.",
        singleModelToolHint:
            "Esta herramienta admite un solo modelo predeterminado, así que aquí solo puedes elegir uno.",
        selectedModelsCount: "{n} modelos seleccionados",
        claudeCodeModelLimit: "Claude Code admite como máximo 6 modelos.",
        codexProfileHint:
            "Codex recibe varios perfiles: el primero es el predeterminado; inicia otro con codex --profile kavrelon-2 (y así sucesivamente).",
        cancel: "Cancelar",
        configuring: "Configurando…",
        confirmConfigure: "Configurar",
        priceSuffix: "por 1M de tokens",
        selectModel: "Elige primero un modelo.",
        configured: "{name} configurado.",
        backupAt: "La configuración anterior se guardó en {path}.",
        restart: "Reinicia {name} para usarlo.",
        keepRunning: "Mantén Kavrel Desktop abierto mientras lo usas.",
        allDone: "Configurado: {names}.",
        allFailedBelow: "No se pudieron configurar estas herramientas:",
        allDoneAll: "Configurado: {names}. Reinicia las herramientas para usarlas.",
        allWarningsBelow: "Configurado, pero no se hizo todo:",
        onboardingNotUpdated: "{name} puede mostrar aún su configuración inicial",
        saveLost: "Se perdió la versión de {path} que otro programa guardó en ese mismo momento.",
        saveMaybeLost:
            "No se pudo comprobar si otro programa guardó {path} en ese mismo momento; esa versión puede haberse perdido.",
        savesLost:
            "Se perdieron {n} versiones de {path} que otro programa guardó mientras la app lo escribía.",
        savesMaybeLost:
            "No se pudo comprobar si otro programa guardó {path} en {n} momentos mientras la app lo escribía; esas versiones pueden haberse perdido.",
        keptAsRead: "El archivo tal como la app lo leyó se guardó en {path}.",
        // Account view
        meTitle: "Cuenta",
        meEmail: "Correo electrónico",
        meBalance: "Saldo de la cuenta",
        meApiKey: "Clave de API",
        meChangePassword: "Cambiar contraseña",
        oldPassword: "Contraseña actual",
        newPassword: "Nueva contraseña",
        confirmPassword: "Confirmar la nueva contraseña",
        changePassword: "Cambiar contraseña",
        changingPassword: "Cambiando la contraseña…",
        passwordMismatch: "Las contraseñas nuevas no coinciden.",
        passwordMin: "La nueva contraseña debe tener al menos 6 caracteres.",
        // Settings view
        settingsTitle: "Ajustes",
        settingsProxy: "Proxy local",
        settingsProxyRunning: "En marcha",
        settingsProxyStopped: "Detenido",
        settingsProxyRunningHint:
            "Claude Desktop y Gemini CLI usan este puerto local mientras la aplicación sigue abierta.",
        settingsProxyStoppedHint:
            "No está en marcha. Reinicia la aplicación o vuelve a configurar Claude Desktop / Gemini CLI.",
        settingsStorage: "Archivo de credenciales",
        settingsCredentials: "Almacén de credenciales",
        settingsVersion: "Versión",
        settingsUpdateAvailable: "Hay una actualización disponible",
        settingsNoUpdate: "Estás al día",
        settingsCheckUpdates: "Buscar actualizaciones",
        settingsChecking: "Buscando…",
        // Canvas list, editor and generation
        canvasTitle: "Lienzo infinito",
        canvasHomeHint: "Cada lienzo nuevo es una tarea independiente con su propio nombre.",
        canvasHint:
            "Haz doble clic o clic derecho en el lienzo para añadir un nodo. Sube una imagen en un nodo de referencia y arrastra su conector derecho a un nodo de imagen o de vídeo.",
        canvasCount: "{n} / 50 guardados",
        canvasLimit: "Puedes guardar hasta 50 lienzos. Elimina primero uno que ya no necesites.",
        canvasLimitHint: "Hasta 50 lienzos guardados; elimina uno para crear otro.",
        canvasEmpty: "Aún no hay lienzos. Crea el primero.",
        canvasHistory: "Historial de lienzos",
        newCanvas: "Nuevo lienzo",
        openCanvas: "Abrir",
        deleteCanvas: "Eliminar",
        deleteCanvasConfirm: "¿Eliminar “{name}”? Esta acción no se puede deshacer.",
        canvasName: "Nombre del lienzo",
        canvasNodeCount: "{n} nodos",
        backToCanvases: "Volver a los lienzos",
        untitledCanvas: "Lienzo sin título",
        legacyCanvas: "Lienzo anterior",
        addImage: "Añadir nodo de imagen",
        addVideo: "Añadir nodo de vídeo",
        addReference: "Añadir imagen de referencia",
        clearCanvas: "Vaciar lienzo",
        canvasControls: "Controles del lienzo",
        zoomIn: "Acercar",
        zoomOut: "Alejar",
        fitView: "Ajustar a la vista",
        toggleInteractivity: "Bloquear o desbloquear el lienzo",
        clearCanvasConfirm:
            "¿Eliminar todos los nodos y conexiones de este lienzo? Esta acción no se puede deshacer.",
        canvasLoadFailed:
            "No se pudo cargar este lienzo. Puede que se haya eliminado o que sus datos locales estén dañados.",
        canvasCatalogError:
            "No se pudo cargar el catálogo de modelos. Comprueba tu red o el estado del servicio y reintenta.",
        canvasSaveFailed:
            "No se pudo guardar el lienzo. Comprueba el espacio del almacenamiento local y reintenta.",
        canvasRecovered:
            "Se reconstruyó la lista de lienzos a partir de los guardados en la base de datos de la aplicación.",
        canvasRecoveredLegacy:
            "Se recuperaron los registros de lienzos que una versión anterior guardaba en el almacenamiento local.",
        canvasMigrationFailed:
            "No se pudo migrar el lienzo antiguo. Sus datos siguen en este equipo; libera algo de espacio y pulsa Restaurar lienzo anterior.",
        retryLegacyMigration: "Restaurar lienzo anterior",
        canvasLegacyUnreadable:
            "Los datos del lienzo antiguo están dañados y no se pueden leer, así que no se puede restaurar. Siguen sin cambios en este equipo.",
        generationInterrupted:
            "La generación anterior se interrumpió antes de guardar el id de su tarea. Vuelve a intentarlo; si se te cobró, revisa el historial de tareas en el sitio web.",
        generationTimeout: "La generación tardó demasiado. Vuelve a intentarlo en un momento.",
        generationFailed: "La generación falló.",
        // Canvas nodes
        imageNode: "Imagen",
        videoNode: "Vídeo",
        referenceNode: "Imagen de referencia",
        deleteNode: "Eliminar nodo",
        minimaxH3Hint:
            "El modo de primer y último fotograma de MiniMax H3 necesita ambos fotogramas; una sola imagen no puede fijar el fotograma inicial. Si conectas una imagen, se usa como imagen de referencia. Para controlar el fotograma inicial, cambia a Agnes o Wan.",
        prompt: "Prompt",
        promptPlaceholder: "Describe lo que quieres generar…",
        ratio: "Relación de aspecto",
        size: "Tamaño",
        resolution: "Resolución",
        aspect: "Orientación",
        aspectLandscape: "Horizontal",
        aspectPortrait: "Vertical",
        seconds: "Segundos",
        referenceImages: "Referencia",
        firstFrame: "Primer fotograma",
        promptSkill: "Activar la mejora del prompt",
        referenceExpired:
            "Esta imagen de referencia tiene más de 2 horas y no se usará. Vuelve a generar la imagen.",
        referenceUnsupported:
            "Este modelo no acepta imágenes de referencia; esta conexión se ignorará.",
        connectedReference: "Imagen de referencia conectada",
        useConnectedImage: "Usar la imagen conectada",
        generate: "Generar",
        generating: "Generando…",
        outputEmpty: "El resultado aparecerá aquí",
        previousResult: "Resultado anterior",
        referenceHint:
            "Sube una imagen local y arrastra el conector derecho a un nodo de imagen o de vídeo.",
        chooseImage: "Elegir imagen",
        replaceImage: "Reemplazar imagen",
        removeImage: "Quitar",
        referenceTooLarge:
            "La imagen sigue ocupando más de 1 MB tras comprimirla. Usa otra imagen.",
        referenceUnreadable: "No se pudo leer esta imagen. Usa JPEG, PNG o WebP.",
        // Common failures, recognised from the native error texts
        failureUnreachable:
            "No se pudo conectar con el servidor. Comprueba tu conexión de red e inténtalo de nuevo.",
        failureTimeout: "El servidor no respondió a tiempo. Inténtalo de nuevo en unos momentos.",
        failureHttp: "El servidor respondió con un error (HTTP {status}).",
        failurePortTaken:
            "Otro programa ya usa el puerto {port}. Ciérralo y reinicia Kavrel Desktop.",
        // A folder or link another account could change: nothing was written
        folderOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de escribir: otros usuarios de este equipo pueden cambiar la carpeta {path}. Quítales el permiso de escritura con {command} en un terminal y vuelve a intentarlo.",
        folderOtherOwner:
            "Kavrelon Desktop se detuvo antes de escribir: la carpeta {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda y vuelve a intentarlo.",
        linkOtherOwner:
            "Kavrelon Desktop se detuvo antes de escribir: el enlace {path} pertenece a otro usuario de este equipo y podría llevar a cualquier sitio. Elimina el enlace y vuelve a intentarlo.",
        runFolderOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: otros usuarios de este equipo pueden cambiar la carpeta {path}. Quítales el permiso de escritura con {command} en un terminal y vuelve a intentarlo.",
        runFolderOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: la carpeta {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda y vuelve a intentarlo.",
        runLinkOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: el enlace {path} pertenece a otro usuario de este equipo y podría llevar a cualquier sitio. Elimina el enlace y vuelve a intentarlo.",
        runFileOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: otros usuarios de este equipo pueden cambiar el archivo {path}. Quítales el permiso de escritura con {command} en un terminal y vuelve a intentarlo.",
        runFileOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: el archivo {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que lo elimine o te lo ceda y vuelve a intentarlo.",
        // A folder left off a launched tool's PATH: another account could have put programs there
        pathFolderOthersCanWrite:
            "{entry} se dejó fuera de su PATH: otros usuarios de este equipo pueden cambiar la carpeta {path}. Quítales el permiso de escritura con {command} en un terminal.",
        pathFolderOtherOwner:
            "{entry} se dejó fuera de su PATH: la carpeta {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda.",
        pathLinkOtherOwner:
            "{entry} se dejó fuera de su PATH: el enlace {path} pertenece a otro usuario de este equipo y podría llevar a cualquier sitio. Elimina el enlace.",
        pathFileOtherOwner:
            "{entry} se dejó fuera de su PATH: el archivo {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que lo elimine o te lo ceda.",
        pathFileOthersCanWrite:
            "{entry} se dejó fuera de su PATH: otros usuarios de este equipo pueden cambiar el archivo {path}. Quítales el permiso de escritura con {command} en un terminal.",
        // What npm reads and where it installs, another account could change: npm did not run
        npmSettingsFolderOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de ejecutar npm: npm leería su configuración de {file}, y otros usuarios de este equipo pueden cambiar la carpeta {path}. Quítales el permiso de escritura con {command} en un terminal, o elimina el ajuste de npm o la variable NPM_CONFIG_ que indica ese archivo, y vuelve a intentarlo.",
        npmSettingsFolderOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar npm: npm leería su configuración de {file}, y la carpeta {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda, o elimina el ajuste de npm o la variable NPM_CONFIG_ que indica ese archivo, y vuelve a intentarlo.",
        npmSettingsLinkOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar npm: npm leería su configuración de {file}, y el enlace {path} pertenece a otro usuario de este equipo y podría llevar a cualquier sitio. Elimina el enlace, o el ajuste de npm o la variable NPM_CONFIG_ que indica ese archivo, y vuelve a intentarlo.",
        npmSettingsFileOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar npm: npm leería su configuración de {file}, y el archivo {path} pertenece a otro usuario de este equipo. Elimina {file}, o el ajuste de npm o la variable NPM_CONFIG_ que lo indica, y vuelve a intentarlo.",
        npmSettingsFileOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de ejecutar npm: npm leería su configuración de {file}, y otros usuarios de este equipo pueden cambiar el archivo {path}. Quítales el permiso de escritura con {command} en un terminal y vuelve a intentarlo.",
        npmPrefixFolderOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de instalar: npm instalaría en {prefix}, y otros usuarios de este equipo pueden cambiar la carpeta {path}. Quítales el permiso de escritura con {command} en un terminal, o configura como prefix de npm una carpeta tuya, y vuelve a intentarlo.",
        npmPrefixFolderOtherOwner:
            "Kavrelon Desktop se detuvo antes de instalar: npm instalaría en {prefix}, y la carpeta {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda, o configura como prefix de npm una carpeta tuya, y vuelve a intentarlo.",
        npmPrefixLinkOtherOwner:
            "Kavrelon Desktop se detuvo antes de instalar: npm instalaría en {prefix}, y el enlace {path} pertenece a otro usuario de este equipo y podría llevar a cualquier sitio. Elimina el enlace, o configura como prefix de npm una carpeta tuya, y vuelve a intentarlo.",
        // A program behind more interpreters than the system runs one inside another
        runTooManyInterpreters:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: se ejecuta a través de una cadena de intérpretes (líneas #!) de más de {depth} niveles, hasta {path}, más de lo que Kavrelon Desktop puede comprobar. Acorta la cadena y vuelve a intentarlo.",
        pathTooManyInterpreters:
            "{entry} se dejó fuera de su PATH: un programa de esa carpeta se ejecuta a través de una cadena de intérpretes (líneas #!) de más de {depth} niveles, hasta {path}.",
        // A setting that names a program to run or a file to load another account could change
        settingFolderOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: {setting} indica {named}, y otros usuarios de este equipo pueden cambiar la carpeta {path}. Quítales el permiso de escritura con {command} en un terminal, o quita {named} de {setting}, y vuelve a intentarlo.",
        settingFolderOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: {setting} indica {named}, y la carpeta {path} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda, o quita {named} de {setting}, y vuelve a intentarlo.",
        settingLinkOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: {setting} indica {named}, y el enlace {path} pertenece a otro usuario de este equipo y podría llevar a cualquier sitio. Elimina el enlace, o quita {named} de {setting}, y vuelve a intentarlo.",
        settingFileOtherOwner:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: {setting} indica {named}, y el archivo {path} pertenece a otro usuario de este equipo. Quita {named} de {setting} y vuelve a intentarlo.",
        settingFileOthersCanWrite:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: {setting} indica {named}, y otros usuarios de este equipo pueden cambiar el archivo {path}. Quítales el permiso de escritura con {command} en un terminal, o quita {named} de {setting}, y vuelve a intentarlo.",
        settingUnknown:
            "Kavrelon Desktop se detuvo antes de ejecutar un programa: {setting} indica {named}, y no se puede saber qué programa o archivo es (se buscaría desde la carpeta de ese momento). Indícalo con su ruta completa, o quítalo de {setting}, y vuelve a intentarlo.",
        // Installing and updating a tool: its progress, why it failed
        installProgress: "Instalando {name}… {elapsed}",
        updateProgress: "Actualizando {name}… {elapsed}",
        elapsedSeconds: "{n} s",
        elapsedMinutes: "{m} min {s} s",
        toolInstallFailed: "No se pudo instalar {name}.",
        toolUpdateFailed: "No se pudo actualizar {name}.",
        toolInstallFailedBecause: "No se pudo instalar {name}: {reason}.",
        toolUpdateFailedBecause: "No se pudo actualizar {name}: {reason}.",
        toolInstalled: "{name} se ha instalado. Reinícialo después de configurarlo.",
        toolUpdated: "{name} se ha actualizado.",
        toolInstalledOrUpdated: "{name} se ha instalado o actualizado.",
        claudeDesktopDownloadOpened:
            "Se abrió la página de descarga de Claude Desktop. Instálalo y vuelve a abrir Kavrel Desktop.",
        installReasonRegistry: "no se pudo conectar con el registro de paquetes de npm",
        installReasonNetwork: "no se pudo conectar con el servidor de descargas",
        installReasonDiskFull: "el disco está lleno",
        installReasonPermission: "se denegó el permiso de escritura",
        installReasonTimeout: "el instalador tardó demasiado y se detuvo",
        failureDetails: "Detalles",
        // The items of a long list beyond the first few, folded under this line
        moreItems: "{n} más",
        // The graph's screen-reader texts, the update's own failures, files that cannot be saved
        updateDigestMismatch:
            "El instalador descargado no coincidía con su suma de comprobación publicada y se ha eliminado. Inténtalo de nuevo.",
        updateTooLarge: "El instalador supera el límite de 250 MB, así que no se ha guardado.",
        updateInstallerBusy:
            "Otra copia de Kavrelon Desktop está abriendo un instalador. Inténtalo de nuevo cuando termine.",
        updateCutOff:
            "La descarga se cortó antes de que llegara el instalador completo. Inténtalo de nuevo.",
        updateDiskFull:
            "El disco está lleno y no se pudo guardar el instalador. Libera espacio e inténtalo de nuevo.",
        updateFolderBlocked:
            "Hay un archivo donde debería estar la carpeta de la actualización, o una carpeta superior, así que no se pudo guardar el instalador. Mueve ese archivo e inténtalo de nuevo.",
        saveFilesFailed: "Kavrelon Desktop no pudo guardar sus archivos: {reason}.",
        saveReasonReadOnly: "el disco o la carpeta son de solo lectura",
        userAndUid: "{name}, uid {uid}",
        flowNodeRole: "nodo",
        flowEdgeRole: "conexión",
        flowEdgeLabel: "Conexión de {source} a {target}",
        flowNodeHint:
            "Pulsa Intro o Espacio para seleccionar un nodo. Pulsa Retroceso para eliminarlo y Esc para cancelar.",
        flowNodeHintKeys:
            "Pulsa Intro o Espacio para seleccionar un nodo. Después puedes moverlo con las flechas. Pulsa Retroceso para eliminarlo y Esc para cancelar.",
        flowNodeMoved: "Nodo seleccionado movido. Nueva posición: x {x}, y {y}.",
        flowEdgeHint:
            "Pulsa Intro o Espacio para seleccionar una conexión. Después pulsa Retroceso para eliminarla o Esc para cancelar.",
        // Kept in every table, shown by no screen
        chooseModel: "Modelo para esta herramienta",
        configureSelectedModel: "Seleccionado",
        codexDesktopUnavailable: "No se detectó la aplicación de escritorio de Codex",
        noCompatibleModels:
            "No hay modelos compatibles con esta herramienta. Reintenta o contacta con soporte.",
        configureThis: "Configurar esta herramienta",
        canvasSubtitle:
            "Conecta nodos de imagen a nodos de vídeo y genera con tu saldo de Kavrelon.",
        cost: "Coste estimado",
        allFailed: "Falló: {names}.",
        // What the native side could not do, said as a sentence of its own; why, when the system said it, as another; the native text under both
        stepHomeUnknown:
            "Kavrelon Desktop no encontró tu carpeta personal ni la carpeta donde la herramienta guarda su configuración.",
        stepAgentDirSetting:
            "PI_CODING_AGENT_DIR debe indicar una carpeta por su ruta completa, que empieza por /.",
        stepConfigUnexpected:
            "Un archivo de configuración de la herramienta no está escrito como ella lo escribe, así que Kavrelon Desktop lo dejó como estaba.",
        stepConfigReadOnly:
            "Un archivo de configuración de la herramienta es de solo lectura, así que Kavrelon Desktop lo dejó como estaba.",
        stepConfigRead: "No se pudo leer un archivo de configuración de la herramienta.",
        stepConfigWrite: "No se pudo escribir la configuración de la herramienta.",
        stepConfigPutBack:
            "No se pudo devolver un archivo de configuración a como estaba; lo que contenía se guarda a su lado (ver abajo).",
        stepConfigRace:
            "Otro programa cambió un archivo de configuración al mismo tiempo; se guardan las dos versiones (ver abajo).",
        stepBackup:
            "No se pudo hacer una copia de seguridad de la configuración de la herramienta, así que se dejó como estaba.",
        stepMinimaxLock:
            "Otro programa tiene bloqueada la configuración de MiniMax Code. Cierra MiniMax Code y vuelve a intentarlo.",
        stepConfigBusy:
            "Otro programa cambió un archivo de configuración de la herramienta mientras Kavrelon Desktop lo escribía, así que no se cambió nada. Cierra ese programa y vuelve a intentarlo.",
        stepConfigOverwritten:
            "Otro programa sobrescribió un archivo de configuración de la herramienta justo después de que Kavrelon Desktop la configurara; el archivo contiene ahora lo que escribió ese programa. Cierra ese programa y vuelve a intentarlo.",
        stepConfigSaveLost:
            "Otro programa guardó un archivo de configuración de la herramienta justo cuando Kavrelon Desktop lo reemplazaba, y la versión que guardó ese programa se perdió. Cierra ese programa y vuelve a intentarlo.",
        stepConfigSaveMaybeLost:
            "Otro programa estaba cambiando un archivo de configuración de la herramienta justo cuando Kavrelon Desktop lo reemplazaba; cambiaron demasiadas cosas a la vez en su carpeta para saber si se perdió una versión que guardó ese programa. Cierra ese programa y vuelve a intentarlo.",
        stepConfigSavesLost:
            "Otro programa guardó más de una vez un archivo de configuración de la herramienta justo cuando Kavrelon Desktop lo reemplazaba y lo restauraba, y las versiones que guardó ese programa se perdieron. Cierra ese programa y vuelve a intentarlo.",
        stepConfigSavesMaybeLost:
            "Otro programa estaba cambiando un archivo de configuración de la herramienta justo cuando Kavrelon Desktop lo reemplazaba y lo restauraba; varias versiones que guardó ese programa se perdieron o pueden haberse perdido (cambiaron demasiadas cosas a la vez en su carpeta para saberlo). Cierra ese programa y vuelve a intentarlo.",
        stepWatchFolder:
            "Kavrelon Desktop no reemplazó el archivo de la carpeta {path}: no pudo vigilar la carpeta, así que algo que otro programa guardara allí en ese mismo momento podría haberse reemplazado sin que se notara.",
        watchLimitReached:
            "Kavrelon Desktop no reemplazó el archivo de la carpeta {path}: tu usuario alcanzó el límite del sistema de carpetas vigiladas, así que no pudo vigilarla por si otros programas guardan en ella. Sube el límite ejecutando {command} como root en un terminal y vuelve a intentarlo.",
        stepNpmSettings:
            "Kavrelon Desktop no pudo preguntar a npm qué archivos de ajustes lee, así que no ejecutó npm.",
        stepModels: "Elige entre 1 y 24 modelos de la lista.",
        stepUnsupported: "Kavrelon Desktop no puede hacer esto con esta herramienta aquí.",
        stepInternal:
            "Algo falló dentro de Kavrelon Desktop. Vuelve a intentarlo y, si se repite, reinícialo.",
        stepKeyNotStored:
            "No hay ninguna clave de API guardada en este equipo. Cierra sesión y vuelve a iniciarla.",
        stepKeyRefused: "El servicio de Kavrelon no dio una clave de API a este equipo.",
        stepInvalidAnswer:
            "El servidor envió una respuesta que Kavrelon Desktop no pudo leer. Inténtalo de nuevo más tarde.",
        stepRequest: "La solicitud al servidor falló.",
        stepClient: "Kavrelon Desktop no pudo preparar una conexión con el servidor.",
        stepPasswordSignOut:
            "La contraseña se cambió, pero este equipo no pudo olvidar el inicio de sesión anterior. Cierra sesión y vuelve a iniciarla.",
        stepCredentialRemove: "No se pudo eliminar de este equipo el inicio de sesión guardado.",
        stepNotSignedIn: "No has iniciado sesión. Vuelve a iniciarla.",
        stepSignIn: "El inicio de sesión en el navegador no se completó. Inténtalo de nuevo.",
        stepSignInTimeout: "El inicio de sesión tardó demasiado. Inténtalo de nuevo.",
        stepBrowser: "Kavrelon Desktop no pudo abrir tu navegador web.",
        stepSaveFiles: "Kavrelon Desktop no pudo guardar sus archivos.",
        stepRefusedUnchecked:
            "Kavrelon Desktop se detuvo antes de escribir o ejecutar nada: no pudo comprobar quién puede cambiar una carpeta de la ruta.",
        stepPathUnchecked:
            "{entry} se dejó fuera de su PATH: Kavrelon Desktop no pudo comprobar quién puede cambiarla.",
        stepDesktopNotInstalled:
            "La aplicación de escritorio no está instalada. Instálala primero.",
        stepDesktopOpen: "No se pudo abrir la aplicación de escritorio.",
        stepFolderGone: "La carpeta de proyecto que elegiste ya no existe. Elige otra.",
        stepFolderUnreadable: "No se pudo leer la carpeta de proyecto que elegiste.",
        stepToolNotInstalled: "{name} no está instalado.",
        stepTerminal: "Kavrelon Desktop no pudo abrir una ventana de terminal para la herramienta.",
        stepDownloadFolder: "No se pudo crear la carpeta de descargas.",
        stepDownload: "Falló una descarga que necesita la instalación.",
        stepDownloadPage:
            "No se pudo abrir en el navegador la página de descarga de Claude Desktop.",
        stepInstall: "No se pudo instalar la herramienta.",
        stepNodeSetup: "No se pudo preparar Node.js para la herramienta.",
        stepNodeVersion:
            "La herramienta necesita una versión de Node.js distinta de la que Kavrelon Desktop puede preparar aquí.",
        stepUpdateAddress:
            "La dirección de descarga de la actualización no es de confianza para Kavrelon Desktop, así que no se descargó nada.",
        stepUpdateCheckFirst: "Busca actualizaciones primero y luego instala.",
        stepUpdateIncomplete:
            "La descripción de la actualización está incompleta, así que no se descargó nada.",
        stepUpdateNotDeb:
            "La actualización ofrecida no es un paquete de Debian, así que no se descargó.",
        stepUpdateSave: "No se pudo guardar el instalador.",
        stepUpdateOpen: "Ningún instalador de este equipo pudo abrir el paquete descargado.",
        stepGatewayStart: "La pasarela local no pudo iniciarse en el puerto {port}.",
        // Why, as the system said it
        causePermission: "Se denegó el permiso.",
        causeReadOnly: "El disco o la carpeta son de solo lectura.",
        causeDiskFull: "El disco está lleno.",
        causeNameTooLong: "Un nombre de la ruta es demasiado largo.",
        causeLinkLoop: "Un enlace de la ruta forma un círculo.",
        causeMissing: "Un archivo o una carpeta de la ruta no existe.",
        causeFileInWay: "Hay un archivo donde debería haber una carpeta.",
        causeFolderInWay: "Hay una carpeta donde debería haber un archivo.",
        causeDiskError: "El disco informó de un error.",
        causeBusy: "Otro programa está usando el archivo.",
        causeTooManyFiles: "Hay demasiados archivos abiertos.",
        causeNoMemory: "El equipo se quedó sin memoria.",
        causeOtherDisk: "El archivo y el lugar al que debía ir están en discos distintos.",
        causeFolderNotEmpty: "Una carpeta que debía estar vacía todavía contiene algo.",
        causeInvalid:
            "El sistema no aceptó la petición: puede que el disco no la admita o que un nombre tenga caracteres que el disco no puede guardar.",
        causeUnsupported: "El disco o el sistema no admiten esta operación.",
        causeTryAgain:
            "El sistema llegó por ahora a uno de sus límites. Vuelve a intentarlo en un momento.",
        causeInterrupted: "El sistema lo interrumpió. Vuelve a intentarlo.",
        causeStale: "Una unidad de red perdió el rastro de un archivo o una carpeta de la ruta.",
        causeConnectionLost:
            "El otro extremo de una conexión (una unidad de red, un programa o un servidor) se cerró.",
        causeConnectionRefused: "Nada aceptó la conexión en el otro extremo.",
        causeTimedOut: "El otro extremo no respondió a tiempo.",
        causeNetworkUnavailable: "La red, o una dirección que necesita, no está disponible.",
        causeAddressInUse: "Otro programa ya usa esa dirección de red.",
        causeDamaged: "El sistema de archivos del disco está dañado y hay que revisarlo.",
        causeNoDevice: "El disco o el dispositivo en el que está no se encuentra.",
        causeTooLarge: "Es más grande de lo que permiten el disco o el sistema.",
        causeTooManyLinks:
            "Una carpeta o un archivo ya tiene tantos enlaces o entradas como permite el disco.",
        causeLockFailed: "El sistema no pudo bloquear el archivo.",
        causeArgumentsTooLong:
            "La línea de órdenes y el entorno del programa superan lo que permite el sistema.",
        causeNotRunnable:
            "El programa, o una biblioteca que necesita, no puede ejecutarse en este equipo.",
        causeProcessGone: "El programa ya había terminado.",
        causeKeyUnavailable:
            "No está disponible la clave que desbloquea una carpeta cifrada de la ruta.",
        causeSystemFault: "El sistema informó de un fallo inesperado.",
    },
};

// The other plural forms of the texts with a count {n}, by the language's plural category
// (Intl.PluralRules): the tables above hold the "other" form, the one used for every category
// not listed here. Chinese and Japanese have only the one form. A unit symbol ("1 s") is the same
// in every form.
export const PLURAL_FORMS = {
    zh: {},
    en: {
        selectedModelsCount: { one: "{n} model selected" },
        canvasNodeCount: { one: "{n} node" },
        elapsedSeconds: { one: "{n} s" },
        moreItems: { one: "{n} more" },
        savesLost: {
            one: "{n} version of {path} that another program saved while the app was writing it is lost.",
        },
        savesMaybeLost: {
            one: "Whether another program saved {path} at {n} moment while the app was writing it could not be checked; such a version may be lost.",
        },
    },
    ja: {},
    es: {
        selectedModelsCount: { one: "{n} modelo seleccionado" },
        canvasNodeCount: { one: "{n} nodo" },
        elapsedSeconds: { one: "{n} s" },
        moreItems: { one: "{n} más" },
        savesLost: {
            one: "Se perdió {n} versión de {path} que otro programa guardó mientras la app lo escribía.",
        },
        savesMaybeLost: {
            one: "No se pudo comprobar si otro programa guardó {path} en {n} momento mientras la app lo escribía; esa versión puede haberse perdido.",
        },
    },
};
