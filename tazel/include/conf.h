/* conf.h: configuration files of "key = value" / "key: value" lines.
 * conf_load keeps every entry in file order; conf_get finds the first. */
#ifndef TZL_CONF_H
#define TZL_CONF_H

typedef struct conf_t {
    int lineno;          /* line of the entry's first line, from 1 */
    char* key;
    char* value;
    struct conf_t* next;
} conf_t;

/* 0, or a positive errno value with *lst null and nothing allocated. */
int conf_load(conf_t** lst, const char* fname);
conf_t* conf_get(conf_t* lst, const char* key);
void conf_free(conf_t* lst);

#endif
