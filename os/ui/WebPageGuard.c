/* The guard the host puts in every web process: before a page (any of its frames) loads a local
 * file (a script, a picture, a style sheet, a frame's document, a request from a script, and the
 * target of every redirect), it asks the host whether the page may read it, and the load goes
 * ahead only on a yes. No answer, a broken connection or a host that is gone: no load.
 *
 * Built without the sanitizers: it runs inside WebKit's own processes, which have none.
 *
 * The host's socket is named by the initialization data (a string). One connection per process,
 * made when the process starts (the host learns the process from it, and ends it when the host
 * exits). A question is one line, "<page id>\t<page URL>\t<URL>\n"; the answer "1\n" allows. */

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>

/* How long a question may wait for its answer before the load is refused (milliseconds). */
#define ANSWER_WAIT_MS 30000

static int host = -1;

static int connect_to_host(const char* path) {
    struct sockaddr_un address;
    int fd;
    if (strlen(path) >= sizeof(address.sun_path)) return -1;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path);
    if (connect(fd, (struct sockaddr*)&address, sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

static gboolean write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FALSE;
        bytes += n;
        size -= (size_t)n;
    }
    return TRUE;
}

/* The answer line; FALSE when none came in time. */
static gboolean read_answer(int fd, char* answer) {
    char byte;
    int got = 0;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, ANSWER_WAIT_MS);
        ssize_t n;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return FALSE;
        n = recv(fd, &byte, 1, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FALSE;
        if (byte == '\n') return got > 0;
        if (got == 0) *answer = byte;
        ++got;
    }
}

static gboolean is_file_url(const char* uri) {
    /* The engine hands over parsed URLs: the scheme is in lower case. */
    return uri && g_str_has_prefix(uri, "file:");
}

static gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirect,
                                gpointer data) {
    const char* uri = webkit_uri_request_get_uri(request);
    const char* page_uri;
    gchar* question;
    gboolean sent;
    char answer = '0';
    (void)redirect;
    (void)data;
    if (!is_file_url(uri)) return FALSE;
    if (host < 0) return TRUE;
    page_uri = webkit_web_page_get_uri(page);
    if (!page_uri) page_uri = "";
    /* Parsed URLs hold neither tabs nor newlines; one that did would say something else here. */
    if (strpbrk(uri, "\t\n") || strpbrk(page_uri, "\t\n")) return TRUE;
    question = g_strdup_printf("%" G_GUINT64_FORMAT "\t%s\t%s\n", webkit_web_page_get_id(page), page_uri, uri);
    sent = write_all(host, question, strlen(question));
    g_free(question);
    if (!sent || !read_answer(host, &answer)) {
        /* The host is gone or did not answer: nothing more is asked, nothing local is read. */
        close(host);
        host = -1;
        return TRUE;
    }
    return answer != '1';
}

static void on_page_created(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension;
    (void)data;
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                   const GVariant* data) {
    const char* path = NULL;
    if (data && g_variant_is_of_type((GVariant*)data, G_VARIANT_TYPE_STRING))
        path = g_variant_get_string((GVariant*)data, NULL);
    if (path) host = connect_to_host(path);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
